#!/usr/bin/env python3
"""Validates a JSON document against one of the schemas in docs/schema/.

Usage: validate.py SCHEMA JSON   (JSON a file, or - for standard input)
       validate.py --check-schemas SCHEMA...

Exit status 0 when the document is valid, 1 when not (the reason on
stderr), 2 for a usage error or a file that cannot be read. A schema's
$ref to another schema resolves to the file of that name beside it. A
schema built on common.schema.json (a command's --json output) also needs
the envelope's keys first, in their order: tool, version, command, outcome,
then error when there is one. A key given twice is refused, as the
schemas cannot say so.
"""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator, RefResolver

ENVELOPE = ["tool", "version", "command", "outcome", "error"]


def pairs_without_duplicates(pairs):
    keys = [k for k, _ in pairs]
    for k in keys:
        if keys.count(k) > 1:
            raise ValueError(f"the key {k!r} is given twice")
    return dict(pairs)


def load(path, text=None):
    if text is None:
        text = pathlib.Path(path).read_text(encoding="utf-8")
    return json.loads(text, object_pairs_hook=pairs_without_duplicates)


def validator_for(schema_path):
    schema_path = pathlib.Path(schema_path).resolve()
    store = {}
    for other in schema_path.parent.glob("*.schema.json"):
        store[other.as_uri()] = load(other)
    schema = store.get(schema_path.as_uri()) or load(schema_path)
    resolver = RefResolver(base_uri=schema_path.as_uri(), referrer=schema, store=store)
    return schema, Draft202012Validator(schema, resolver=resolver)


def builds_on_envelope(schema):
    return any(part.get("$ref") == "common.schema.json" for part in schema.get("allOf", []))


def envelope_order_fault(text):
    """The first keys of the top-level object, in the order written."""
    keys = [k for k, _ in json.loads(text, object_pairs_hook=lambda pairs: pairs)]
    head = [k for k in keys if k in ENVELOPE]
    want = [k for k in ENVELOPE if k in keys]
    if keys[: len(want)] != want or head != want:
        return f"the envelope's keys do not come first in their order: {keys[:6]}"
    return None


def main(argv):
    if len(argv) >= 2 and argv[1] == "--check-schemas":
        failures = 0
        for path in argv[2:]:
            try:
                Draft202012Validator.check_schema(load(path))
                schema, validator = validator_for(path)
                # Every $ref must resolve: walk them.
                refs = []
                def walk(node):
                    if isinstance(node, dict):
                        if isinstance(node.get("$ref"), str):
                            refs.append(node["$ref"])
                        for v in node.values():
                            walk(v)
                    elif isinstance(node, list):
                        for v in node:
                            walk(v)
                walk(schema)
                for ref in refs:
                    validator.resolver.resolve(ref)
                print(f"ok: {pathlib.Path(path).name}")
            except Exception as e:  # a broken schema of any kind is a failure
                print(f"FAIL: {path}: {e}", file=sys.stderr)
                failures += 1
        return 1 if failures else 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    schema_path, doc_path = argv[1], argv[2]
    try:
        schema, validator = validator_for(schema_path)
        text = sys.stdin.read() if doc_path == "-" else pathlib.Path(doc_path).read_text(encoding="utf-8")
    except (OSError, ValueError) as e:
        print(f"validate: {e}", file=sys.stderr)
        return 2
    name = "standard input" if doc_path == "-" else doc_path
    try:
        doc = load(None, text)
    except ValueError as e:
        print(f"invalid: {name} is not one JSON document: {e}", file=sys.stderr)
        return 1
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
    if errors:
        for e in errors[:5]:
            where = "/".join(str(p) for p in e.absolute_path) or "(top)"
            print(f"invalid: {name} against {pathlib.Path(schema_path).name}: at {where}: {e.message}",
                  file=sys.stderr)
        return 1
    if builds_on_envelope(schema) and isinstance(doc, dict):
        fault = envelope_order_fault(text)
        if fault:
            print(f"invalid: {name}: {fault}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
