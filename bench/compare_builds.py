#!/usr/bin/python3
"""Two builds of halvex on the same inputs: every tile, manifest and message compared.

usage: bench/compare_builds.py --old BIN --new BIN --out DIR --gen GEN_SIEVE_PY
                               [--old-desktop PROG|BUILD --new-desktop PROG|BUILD]
                               [--cases small,medium,large] [--layouts 60]
                               [--modes jobs1,jobs2,reference,shard3,desktop]
                               [--skip-reference-over DISCS] [--drop-lines REGEX]...
                               [--timeout S] [--keep] [--verbose]

  --old, --new   folders holding halvex-tiles and halvex-sieve of each build
  --out          a work folder (inputs, desktop drivers, runs); runs are removed once
                 compared unless --keep; the bench sieves are made once (remove
                 DIR/inputs to make them again), the layouts every time
  --gen          the shared sieve generator (gen_sieve.py); the bench sieves are made
                 with the flags of bench/run_bench.py's CASES, as run_bench.py does
  --old-desktop, --new-desktop
                 the desktop's run: either a build folder of the tree (the one holding
                 CMakeCache.txt, compile_commands.json and the static libraries), from
                 which a small driver is compiled against that tree's headers and
                 libraries into --out, or such a driver already built
                 (PROG CIRCLES SETTINGS OUTPUT.bmp). Without both the mode is skipped.
  --cases        bench sieves to use (empty: none)
  --layouts N    seeded random layouts, seeds 1..N (0: none)
  --skip-reference-over N
                 leave out the reference walk for inputs of more than N discs (0: never)
  --drop-lines REGEX
                 leave the lines of stdout and stderr that match REGEX out of the
                 comparison, in both builds (a known, intended change of messages)
  --timeout S    a command that takes longer counts as "timeout" (0, the default: no limit)
  --keep         keep the run folders (else each input's are removed once compared)
  --verbose      each input's description, and every kind of difference of a line

Inputs: the bench sieves (small, medium, large) and N random layouts made with
random.Random(seed): tile sizes of 16 to 300 px, margins 0 to 12, 1 to 4 block tiles
each way, several scales and offsets, 0 to 2000 discs, among them discs on tile and
block borders, partly or wholly off the layout, of sub-pixel, zero and huge radii,
and comment, blank and malformed lines, several line endings; a few settings files are
unsound on purpose (the refusals must then match).

Modes of each input: --jobs 1, --jobs 2, --reference, three shards (--plan --shards
3, --shard K/3 for K = 1..3 with --jobs 2, then merge), and the desktop's run (the
view's own handlers: read data, allow redraw and paint the preview, right click into
the output). Each command of a mode runs in a folder of its own per build with the
same argument strings (the inputs by the same absolute paths, the output as the
relative name tiles.bmp), so the two builds' outputs are comparable byte for byte.

Compared, old against new: exit statuses, stdout and stderr of every command (times
and durations masked), every file the folder holds (tiles byte for byte, manifests
byte for byte but for the values of "started" and "finished"), and the shard
manifests as they were before the merge. Within each build the merged folder must
also hold the tiles and manifest of the whole --jobs 2 run; the tiles of every other
mode are held against the --jobs 1 run's and a mismatch is printed as a note.

One line per (input, mode): same, or DIFFERENT with what differs first. Exit status
1 when anything differs (or a merge does not equal the whole run), 0 when all is the
same, 2 for a usage error.
"""
import argparse
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# The generator flags of bench/run_bench.py (tiles of 1000 px, margin 8, blocks 4 x 3,
# the generator's defaults); taken from run_bench.py itself when it is beside us.
CASES = {
    "small": ["--zones", "138", "--focal", "100000", "--layout", "6000", "6000"],
    "medium": ["--zones", "490", "--focal", "80000", "--layout", "10000", "10000", "--ref", "2", "1"],
    "large": ["--zones", "977", "--focal", "160000", "--layout", "20000", "20000", "--ref", "2", "1"],
}
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
try:
    sys.path.insert(0, HERE)
    import run_bench  # noqa: E402

    CASES = dict(run_bench.CASES)
except Exception:  # run_bench.py not beside us: the copy above
    pass
finally:
    sys.path.pop(0)

MODES = ["jobs1", "jobs2", "reference", "shard3", "desktop"]
MODE_TEXT = {"jobs1": "--jobs 1", "jobs2": "--jobs 2", "reference": "--reference", "shard3": "3 shards+merge",
             "desktop": "desktop"}
OUTPUT = "tiles.bmp"
FOLDER = "tiles"

# ---------------------------------------------------------------------------
# Masks: what may differ between two runs of one build.

MANIFEST_TIMES = re.compile(r'("(?:started|finished)"\s*:\s*)"[^"]*"')
STREAM_MASKS = [
    (re.compile(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z'), "<time>"),
    (re.compile(r'("(?:elapsed_seconds|seconds|elapsed)"\s*:\s*)-?[0-9][0-9.eE+-]*'), r"\1<t>"),
    (re.compile(r'\b\d+(?:\.\d+)?(\s?)(s|ms)\b'), r"<t>\1\2"),
    (re.compile(r'\b\d+:\d\d(\s+left)\b'), r"<t>\1"),
]


def mask_manifest(data):
    return MANIFEST_TIMES.sub(lambda m: m.group(1) + '"<masked>"', data.decode("utf-8", "replace"))


DROP_LINES = []  # --drop-lines: lines of stdout and stderr left out of the comparison


def mask_stream(data):
    text = data.decode("utf-8", "replace")
    if DROP_LINES:
        text = "".join(l for l in text.splitlines(True) if not any(rx.search(l) for rx in DROP_LINES))
    for rx, repl in STREAM_MASKS:
        text = rx.sub(repl, text)
    return text


# ---------------------------------------------------------------------------
# The desktop driver: the view's handlers in the order the desktop calls them,
# with a host that answers the dialogs and prints what the user would see.

DRIVER = r'''
#if __has_include("view/halvexview.h")
#include "view/halvexview.h"
#else
#include "app/halvexview.h"
#endif
#include "platform/error.h"
#include "platform/surface.h"
#if __has_include("messages/messages.h")
#include "messages/messages.h"
#endif

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

using namespace halvex;

namespace {

struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void Add(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void Add(std::string_view s) { Add(s.data(), s.size()); Add("\n", 1); }
};

class Host : public CViewHost {
 public:
  std::deque<std::string> answers;
  long long pumps = 0, captions = 0, progress = 0, progressEnds = 0, invalidates = 0;
  std::string firstCaption, lastCaption;
  Digest captionDigest, progressDigest;

  void MessageBox(std::string_view text) override { std::printf("box: %.*s\n", int(text.size()), text.data()); }
  bool Confirm(std::string_view text) override {
    std::printf("confirm (yes): %.*s\n", int(text.size()), text.data());
    return true;
  }
  CRect GetClientRect() override { return CRect{0, 0, 800, 600}; }
  void Invalidate(bool) override { ++invalidates; }
  void SetMainWindowText(std::string_view text) override {
    if (captions++ == 0) firstCaption = text;
    lastCaption = text;
    captionDigest.Add(text);
  }
  void PumpMessages() override { ++pumps; }
  std::optional<FileDialogResult> DoFileDialog(const FileDialogRequest& r) override {
    std::printf("dialog: %s \"%s\" filter \"%s\"\n", r.bOpen ? "open" : "save", r.sTitle.c_str(), r.sFilter.c_str());
    if (answers.empty()) return std::nullopt;
    FileDialogResult res;
    res.sPathName = answers.front();
    answers.pop_front();
    const auto slash = res.sPathName.find_last_of('/');
    const auto dot = res.sPathName.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) res.sFileExt = res.sPathName.substr(dot + 1);
    return res;
  }
  void ShowRunProgress(long long done, long long total) override {
    ++progress;
    progressDigest.Add(&done, sizeof done);
    progressDigest.Add(&total, sizeof total);
  }
  void EndRunProgress() override { ++progressEnds; }
};

const char* OutcomeText(RunReport::Outcome o) {
  switch (o) {
    case RunReport::Outcome::NotRun: return "not-run";
    case RunReport::Outcome::Completed: return "completed";
    case RunReport::Outcome::Aborted: return "aborted";
    case RunReport::Outcome::Failed: return "failed";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CIRCLES SETTINGS OUTPUT.bmp\n", argv[0]);
    return 2;
  }
  Host host;
  CHalvexView view(host);
  // Edit > read data: the circle list, then the settings.
  host.answers = {argv[1], argv[2]};
  view.OnEditReadData();
  // View > allow redraw, and the paint it asks for: the preview.
  view.OnViewAllowRedraw();
  CSurface surface;
  if (!surface.Create(800, 600)) {
    std::fprintf(stderr, "no memory for the preview\n");
    return 3;
  }
  {
    CDC dc(&surface);
    view.OnDraw(&dc);
  }
  Digest preview;
  long long lit = 0;
  for (int y = 0; y < surface.Height(); ++y) {
    const std::uint8_t* row = surface.Row(y);
    preview.Add(row, std::size_t(surface.Width()) * 3);
    for (int x = 0; x < surface.Width(); ++x) lit += (row[3 * x] | row[3 * x + 1] | row[3 * x + 2]) != 0;
  }
  std::printf("preview: %lld pixels not black, digest %016llx\n", lit, (unsigned long long)preview.h);
  // A right click: the output's name, the run, the completion box.
  host.answers = {argv[3]};
  view.OnRButtonDown();
  const RunReport& r = view.LastRun();
  std::printf("outcome: %s\n", OutcomeText(r.outcome));
  if (r.outcome == RunReport::Outcome::Failed) std::printf("error: %s\n", ErrorText(r.error, Language::English).c_str());
  std::printf("tiles: total %lld walked %lld written %lld blank %lld failed %lld replaced %lld removed %lld\n",
              r.nTilesTotal, r.nTilesWalked, r.nTilesWritten, r.nTilesBlank, r.nTilesFailed, r.nReplaced,
              r.nStaleRemoved);
  std::printf("discs: %lld, skipped lines %lld\n", r.nDiscs, r.skipped.nCount);
  std::printf("view: %d x %d tiles, scale %.17g, out path %s\n", view.nTilesX, view.nTilesY, view.settings.dScale,
              view.szOutPath);
  std::printf("captions: %lld, first \"%s\", last \"%s\", digest %016llx\n", host.captions,
              host.firstCaption.c_str(), host.lastCaption.c_str(), (unsigned long long)host.captionDigest.h);
  std::printf("progress: %lld calls, digest %016llx; ends %lld; pumps %lld\n", host.progress,
              (unsigned long long)host.progressDigest.h, host.progressEnds, host.pumps);
  return r.Succeeded() ? 0 : 1;
}
'''


def read_cache(build):
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def link_libraries(build):
    """What halvex-tiles links, less its own command-line library: from build.ninja."""
    ninja = os.path.join(build, "build.ninja")
    if os.path.exists(ninja):
        with open(ninja, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            if line.startswith("build bin/halvex-tiles:"):
                for follow in lines[i + 1:i + 12]:
                    m = re.match(r"^\s+LINK_LIBRARIES = (.*)$", follow)
                    if m:
                        return [t for t in shlex.split(m.group(1)) if "libhalvex_cli" not in t]
    # Another generator: the engine's libraries and what they need.
    libs = []
    for name in ("libhalvex_output.a", "libhalvex_layout.a", "libhalvex_platform.a"):
        found = find_file(build, name)
        if not found:
            raise RuntimeError("%s: no %s" % (build, name))
        libs.append(found)
    return libs + ["-lcrypto", "-lpng", "-lz", "-lstb"]


def find_file(root, name):
    for d, _, files in os.walk(root):
        if name in files:
            return os.path.join(d, name)
    return None


def build_driver(build, dest):
    """Compiles the driver against the tree of `build` (its flags, headers and static
    libraries); the view's library is compiled from the tree's source when the build
    folder does not hold it."""
    build = os.path.abspath(build)
    os.makedirs(dest, exist_ok=True)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    view = [e for e in entries if os.path.basename(e["file"]) == "halvexview.cpp"]
    if not view:
        raise RuntimeError("%s: compile_commands.json has no halvexview.cpp" % build)
    entry = view[0]
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a == entry["file"] or a in ("-MD", "-MMD"):
            continue
        flags.append(a)
    src = os.path.join(dest, "desktop_run.cpp")
    with open(src, "w") as f:
        f.write(DRIVER)
    objects = []
    lib = find_file(build, "libhalvex_view.a")
    if lib:
        objects.append(lib)
    else:
        obj = os.path.join(dest, "halvexview.o")
        subprocess.run(flags + ["-c", entry["file"], "-o", obj], cwd=entry["directory"], check=True)
        objects.append(obj)
    drv_obj = os.path.join(dest, "desktop_run.o")
    subprocess.run(flags + ["-c", src, "-o", drv_obj], cwd=entry["directory"], check=True)
    exe = os.path.join(dest, "desktop_run")
    compiler = read_cache(build).get("CMAKE_CXX_COMPILER") or flags[0]
    opt = [a for a in flags if a.startswith("-O") or a.startswith("-fsanitize")]
    subprocess.run([compiler] + opt + [drv_obj] + objects + link_libraries(build) + ["-pthread", "-o", exe],
                   cwd=build, check=True)
    return exe


def desktop_program(given, dest):
    if os.path.isdir(given):
        return build_driver(given, dest)
    if os.access(given, os.X_OK):
        return os.path.abspath(given)
    raise RuntimeError("%s: neither a build folder nor a program" % given)


# ---------------------------------------------------------------------------
# Inputs.

def bench_input(case, gen, data):
    c, s = os.path.join(data, "bench-%s.txt" % case), os.path.join(data, "bench-%s.set" % case)
    if not (os.path.exists(c) and os.path.exists(s)):
        subprocess.run([sys.executable, gen, "--out", c, "--settings", s] + CASES[case], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return c, s


def fmt_num(rng, v):
    style = rng.random()
    if style < 0.55:
        return "%.6g" % v
    if style < 0.75:
        return "%.3f" % v
    if style < 0.85:
        return "%e" % v
    if style < 0.95:
        return "%.9g" % v
    return "%+.4f" % v


def layout(seed):
    """(circle list text, settings text, notes) of random layout `seed`."""
    rng = random.Random(seed)
    tile = rng.choice([rng.randint(16, 64), rng.randint(16, 300), rng.randint(100, 300)])
    margin = rng.randint(0, 12)
    bx, by = rng.randint(1, 4), rng.randint(1, 4)
    refp, refl = rng.choice([(1, 1), (1, 0.5), (2, 1), (1, 2), (3, 0.7), (1, 0.25), (0.5, 1), (1, 3), (7, 1.3)])
    scale = refp / refl
    # Mostly three render blocks or more, so that three shards can share them.
    want_blocks = 3 if rng.random() < 0.85 else 1
    for _ in range(100):
        tx = rng.randint(1, 16)
        ty = rng.randint(1, max(1, min(16, 220 // tx)))
        if -(-tx // bx) * -(-ty // by) >= want_blocks:
            break
    wpx = (tx - 1) * tile + rng.uniform(0.5, tile)
    hpx = (ty - 1) * tile + rng.uniform(0.5, tile)
    w, h = wpx / scale, hpx / scale
    where = rng.random()
    if where < 0.4:
        ox, oy = w / 2, h / 2  # the origin in the middle
    elif where < 0.7:
        ox, oy = 0.0, 0.0  # the origin at the bottom-left corner
    else:
        ox, oy = rng.uniform(-w / 4, w * 1.25), rng.uniform(-h / 4, h * 1.25)

    def lx(px):
        return px / scale - ox

    def ly(py):
        return py / scale - oy

    def radius_px():
        k = rng.random()
        if k < 0.08:
            return rng.uniform(0.0, 0.5)  # sub-pixel
        if k < 0.10:
            return 0.0
        if k < 0.11:
            return -rng.uniform(0.0, 5.0)
        if k < 0.45:
            return rng.uniform(0.5, 5.0)
        if k < 0.85:
            return rng.uniform(5.0, 40.0)
        if k < 0.98:
            return rng.uniform(40.0, 2.0 * tile)
        if k < 0.995:
            return rng.uniform(2.0 * tile, 3.0 * max(wpx, hpx))  # huge
        return 10.0 ** rng.uniform(6.0, 9.0)  # far beyond the layout

    def jitter():
        return rng.choice([0.0, 0.0, 0.5, -0.5, 0.25, -0.25, 1e-3, -1e-3, rng.uniform(-2.0, 2.0)])

    def along(extent, step):
        return rng.randint(0, int(extent // step) + 1) * step + jitter()

    lines = []
    nan_ok = rng.random() < 0.12
    # Every 15th list from seed 7 gives no disc at all; every other one of them is an empty file.
    no_disc = seed % 15 == 7
    empty = seed % 30 == 22
    count = 0 if no_disc else rng.choice([rng.randint(1, 20), rng.randint(20, 400), rng.randint(400, 2000)])
    for _ in range(count):
        r = radius_px()
        kind = rng.random()
        px, py = rng.uniform(-0.05 * wpx, 1.05 * wpx), rng.uniform(-0.05 * hpx, 1.05 * hpx)
        if kind < 0.15:
            px = along(wpx, tile)  # on a tile border
        elif kind < 0.25:
            py = along(hpx, tile)
        elif kind < 0.32:
            px, py = along(wpx, tile), along(hpx, tile)  # on a tile corner
        elif kind < 0.40:
            px = along(wpx, tile * bx)  # on a block border
        elif kind < 0.46:
            px, py = along(wpx, tile * bx), along(hpx, tile * by)
        elif kind < 0.55:
            px = rng.choice([0.0, wpx]) + rng.uniform(-abs(r), abs(r))  # partly off the layout
        elif kind < 0.60:
            py = rng.choice([0.0, hpx]) + rng.uniform(-abs(r), abs(r))
        elif kind < 0.64:
            px = -abs(r) - rng.uniform(1.0, 200.0)  # wholly off
        x, y, rr = lx(px), ly(py), r / scale
        sep = rng.choice([" ", " ", " ", "\t", "  "])
        line = sep.join(fmt_num(rng, v) for v in (x, y, rr))
        t = rng.random()
        if t < 0.03:
            line = "  " + line
        elif t < 0.06:
            line += " trailing words"
        lines.append(line)
    # Lines that are not a disc, and a few odd numbers.
    extras = ["", "   ", "# a comment", "1 2", "x y r", "1,5 2,5 3", "-", "3 4 five", "\t"]
    if not no_disc:
        extras += ["1e400 0 1", "0x10 0x10 0x4", ".5 -.5 .25", "+1 +1 +1"]
    if nan_ok and not no_disc:
        extras += ["nan 1 2", "1 inf 3", "0 0 nan", "-inf 0 1", "1 1 inf"]
    for _ in range(0 if empty else rng.randint(1 if no_disc else 0, 12)):
        lines.insert(rng.randint(0, len(lines)), rng.choice(extras))
    eol = rng.choice(["\n"] * 6 + ["\r\n", "\r"])
    circles = eol.join(lines) + (eol if rng.random() < 0.9 and lines else "")

    l1 = [w, h, refp, refl, ox, oy]
    l2 = [tile, margin, bx, by]
    line1 = " ".join(rng.choice(["%.9g", "%.6f", "%g"]) % v for v in l1)
    line2 = "%d %d %d %d" % tuple(l2)
    # Every 8th settings file is unsound, each in another way; a few more carry extra text.
    bad = (seed // 8 - 1) % 7 if seed % 8 == 0 else (7 if rng.random() < 0.1 else 8)
    notes = []
    if bad == 0:
        settings_lines = [line1]  # no line 2
        notes.append("no line 2")
    elif bad == 1:
        settings_lines = [" ".join("%.6g" % v for v in l1[:5]), line2]
        notes.append("5 numbers on line 1")
    elif bad == 2:
        settings_lines = [line1.replace(".", ","), line2]
        notes.append("comma decimals")
    elif bad == 3:
        settings_lines = [line1, "0 %d %d %d" % (margin, bx, by)]
        notes.append("tile size 0")
    elif bad == 4:
        settings_lines = [line1, "%d -1 %d %d" % (tile, bx, by)]
        notes.append("negative margin")
    elif bad == 5:
        settings_lines = ["\ufeff" + line1, line2]
        notes.append("byte order mark")
    elif bad == 6:
        settings_lines = [line1, "%d %d 0 %d" % (tile, margin, by)]
        notes.append("block 0")
    elif bad == 7:
        settings_lines = [line1, line2 + " and more", "a third line"]
    else:
        settings_lines = [line1, line2]
    seol = rng.choice(["\n", "\n", "\n", "\r\n"])
    settings = seol.join(settings_lines) + seol
    if no_disc:
        notes.append("no disc" + ("" if lines else ", empty file"))
    if nan_ok:
        notes.append("nan/inf lines")
    desc = "tile %d margin %d blocks %dx%d scale %g/%g, %d x %d tiles, %d discs" % (
        tile, margin, bx, by, refp, refl, tx, ty, count)
    return circles, settings, desc + ("; " + ", ".join(notes) if notes else "")


def layout_input(seed, data):
    c, s = os.path.join(data, "layout-%02d.txt" % seed), os.path.join(data, "layout-%02d.set" % seed)
    circles, settings, desc = layout(seed)
    with open(c, "w", newline="") as f:
        f.write(circles)
    with open(s, "w", newline="", encoding="utf-8") as f:
        f.write(settings)
    return c, s, desc


# ---------------------------------------------------------------------------
# Runs.

class Cmd:
    def __init__(self, label, rc, out, err, seconds):
        self.label, self.rc, self.out, self.err, self.seconds = label, rc, out, err, seconds


def run(prog, name, args, cwd, timeout):
    """Runs prog with argv[0] = name (so that messages name it alike in both builds)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("HALVEX_")}
    t0 = time.monotonic()
    try:
        r = subprocess.run([name] + args, executable=prog, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           env=env, timeout=timeout or None)
        rc, out, err = r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired as e:
        rc, out, err = "timeout", e.stdout or b"", e.stderr or b""
    return rc, out, err, time.monotonic() - t0


def run_mode(mode, build, circles, settings, work, timeout):
    """Runs `mode` of one build in `work` (made afresh); the commands' results."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tiles = os.path.join(build["bin"], "halvex-tiles")
    ins = [circles, settings, OUTPUT]
    cmds = []

    def go(prog, name, args):
        rc, out, err, secs = run(prog, name, args, work, timeout)
        label = " ".join([name] + ["CIRCLES" if a == circles else "SETTINGS" if a == settings else a for a in args])
        cmds.append(Cmd(label, rc, mask_stream(out), mask_stream(err), secs))

    if mode == "jobs1":
        go(tiles, "halvex-tiles", ["--json", "--jobs", "1"] + ins)
    elif mode == "jobs2":
        go(tiles, "halvex-tiles", ["--json", "--jobs", "2"] + ins)
    elif mode == "reference":
        go(tiles, "halvex-tiles", ["--json", "--reference"] + ins)
    elif mode == "shard3":
        go(tiles, "halvex-tiles", ["--plan", "--shards", "3"] + ins)
        for k in (1, 2, 3):
            go(tiles, "halvex-tiles", ["--json", "--jobs", "2", "--shard", "%d/3" % k] + ins)
        # The shard manifests as the shards left them (the merge removes them).
        kept = os.path.join(work, "shard-manifests")
        os.makedirs(kept)
        if os.path.isdir(os.path.join(work, FOLDER)):
            for n in os.listdir(os.path.join(work, FOLDER)):
                if n.startswith("halvex-shard-") and n.endswith(".json"):
                    shutil.copyfile(os.path.join(work, FOLDER, n), os.path.join(kept, n))
        go(tiles, "halvex-tiles", ["merge", "--json", FOLDER])
    elif mode == "desktop":
        go(build["desktop"], "halvex", ins)
    return cmds


def files_of(root):
    out = {}
    if os.path.isdir(root):
        for d, _, files in os.walk(root):
            for n in files:
                p = os.path.join(d, n)
                out[os.path.relpath(p, root)] = p
    return out


def first_line_diff(a, b, names=("old", "new")):
    la, lb = a.split("\n"), b.split("\n")
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "<none>"
        y = lb[i] if i < len(lb) else "<none>"
        if x != y:
            return "line %d: %s %r / %s %r" % (i + 1, names[0], shorten(x), names[1], shorten(y))
    return "?"


def shorten(s, n=110):
    return s if len(s) <= n else s[:n] + "..."


def compare_files(a_root, b_root, only=None, names=("old", "new")):
    """The first difference between the files of two folders, or None.
    only: a predicate on the relative name; names: what the two folders are."""
    fa, fb = files_of(a_root), files_of(b_root)
    if only:
        fa = {k: v for k, v in fa.items() if only(k)}
        fb = {k: v for k, v in fb.items() if only(k)}
    if set(fa) != set(fb):
        lo, ln = sorted(set(fa) - set(fb)), sorted(set(fb) - set(fa))
        return "files: only in %s %s, only in %s %s" % (names[0], lo[:5] or "-", names[1], ln[:5] or "-")
    for n in sorted(fa, key=natural):
        with open(fa[n], "rb") as f:
            da = f.read()
        with open(fb[n], "rb") as f:
            db = f.read()
        if n.endswith(".json"):
            ma, mb = mask_manifest(da), mask_manifest(db)
            if ma != mb:
                return "%s: %s" % (n, first_line_diff(ma, mb, names))
        elif da != db:
            at = next((i for i in range(min(len(da), len(db))) if da[i] != db[i]), min(len(da), len(db)))
            return "%s: %d / %d bytes (%s / %s), first difference at byte %d" % (n, len(da), len(db), names[0],
                                                                                   names[1], at)
    return None


def natural(name):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)]


def is_tile(name):
    return re.fullmatch(r"\d+\.bmp", os.path.basename(name)) is not None and os.sep not in name


def compare_mode(old_cmds, new_cmds, old_work, new_work):
    """Per category '=' or '≠', and the first difference."""
    cats = {"rc": None, "out": None, "err": None, "tiles": None, "files": None, "shard-json": None}
    for i, (a, b) in enumerate(zip(old_cmds, new_cmds)):
        tag = "#%d %s" % (i + 1, shorten(a.label, 70))
        if a.rc != b.rc and not cats["rc"]:
            cats["rc"] = "exit status of %s: old %s / new %s" % (tag, a.rc, b.rc)
        if a.out != b.out and not cats["out"]:
            cats["out"] = "stdout of %s, %s" % (tag, first_line_diff(a.out, b.out))
        if a.err != b.err and not cats["err"]:
            cats["err"] = "stderr of %s, %s" % (tag, first_line_diff(a.err, b.err))
    cats["tiles"] = compare_files(os.path.join(old_work, FOLDER), os.path.join(new_work, FOLDER), only=is_tile)
    # The other files: the manifest and anything else a run left in its folder or
    # the folder it ran in; then the shard manifests as the shards left them.
    kept = "shard-manifests" + os.sep

    def other(n):
        if n.startswith(FOLDER + os.sep):
            return not is_tile(os.path.relpath(n, FOLDER))
        return not n.startswith(kept)

    cats["files"] = compare_files(old_work, new_work, only=other)
    cats["shard-json"] = compare_files(old_work, new_work, only=lambda n: n.startswith(kept))
    return cats


# ---------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(usage=argparse.SUPPRESS, description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--old", required=True, help="bin folder of the old build")
    p.add_argument("--new", required=True, help="bin folder of the new build")
    p.add_argument("--out", required=True, help="work folder")
    p.add_argument("--gen", help="the shared sieve generator gen_sieve.py (needed for --cases)")
    p.add_argument("--old-desktop", help="the old tree's build folder, or a desktop driver program")
    p.add_argument("--new-desktop", help="the new tree's build folder, or a desktop driver program")
    p.add_argument("--cases", default="small,medium,large")
    p.add_argument("--layouts", type=int, default=60)
    p.add_argument("--modes", default=",".join(MODES))
    p.add_argument("--skip-reference-over", type=int, default=0, metavar="DISCS")
    p.add_argument("--timeout", type=float, default=0, help="seconds a command may take (0: no limit)")
    p.add_argument("--drop-lines", action="append", default=[], metavar="REGEX",
                   help="leave lines of stdout and stderr that match REGEX out of the comparison (repeatable; "
                        "for a known, intended change of messages)")
    p.add_argument("--keep", action="store_true", help="keep the run folders")
    p.add_argument("--verbose", action="store_true", help="every difference of a line, not only the first")
    a = p.parse_args()

    for rx in a.drop_lines:
        try:
            DROP_LINES.append(re.compile(rx))
        except re.error as e:
            p.error("--drop-lines %s: %s" % (rx, e))
    cases = [c for c in a.cases.split(",") if c]
    modes = [m for m in a.modes.split(",") if m]
    for c in cases:
        if c not in CASES:
            p.error("unknown case %s (known: %s)" % (c, ", ".join(CASES)))
    for m in modes:
        if m not in MODES:
            p.error("unknown mode %s (known: %s)" % (m, ", ".join(MODES)))
    if cases and not a.gen:
        p.error("--gen is needed for the bench sieves (or --cases '')")
    builds = {}
    for side in ("old", "new"):
        d = os.path.abspath(getattr(a, side))
        for exe in ("halvex-tiles", "halvex-sieve"):
            if not os.access(os.path.join(d, exe), os.X_OK):
                p.error("--%s: no %s in %s" % (side, exe, d))
        builds[side] = {"bin": d}
    if (a.old_desktop is None) != (a.new_desktop is None):
        p.error("--old-desktop and --new-desktop go together")
    if "desktop" in modes and a.old_desktop is None:
        modes.remove("desktop")
        print("desktop: skipped (no --old-desktop/--new-desktop)")

    t_all = time.monotonic()
    out = os.path.abspath(a.out)
    data = os.path.join(out, "inputs")
    os.makedirs(data, exist_ok=True)
    if "desktop" in modes:
        for side in ("old", "new"):
            builds[side]["desktop"] = desktop_program(getattr(a, side + "_desktop"),
                                                      os.path.join(out, "desktop", side))
            print("desktop driver (%s): %s" % (side, builds[side]["desktop"]))

    inputs = []
    t0 = time.monotonic()
    for c in cases:
        circles, settings = bench_input(c, os.path.abspath(a.gen), data)
        inputs.append(("bench-" + c, circles, settings, "bench sieve " + c))
    for seed in range(1, a.layouts + 1):
        circles, settings, desc = layout_input(seed, data)
        inputs.append(("layout-%02d" % seed, circles, settings, desc))
    print("inputs: %d (%.1f s)" % (len(inputs), time.monotonic() - t0))
    for rx in DROP_LINES:
        print("stdout and stderr: lines matching %r left out" % rx.pattern)

    failures = 0
    notes = []
    seconds = {}  # (kind, mode) -> seconds of both builds
    print("%-10s %-15s %-9s %s" % ("input", "mode", "result", "exit statuses, or what differs; the first difference"))
    for name, circles, settings, desc in inputs:
        with open(circles, "rb") as f:
            discs = sum(1 for _ in f)
        base = os.path.join(out, "runs", name)
        kind = "bench" if name.startswith("bench") else "layouts"
        if a.verbose:
            print("# %s: %s" % (name, desc))
        for mode in modes:
            if mode == "reference" and a.skip_reference_over and discs > a.skip_reference_over:
                print("%-10s %-15s %-9s (over %d lines: --skip-reference-over)" % (name, MODE_TEXT[mode], "skipped",
                                                                                    a.skip_reference_over))
                continue
            work = {s: os.path.join(base, s, mode) for s in ("old", "new")}
            cmds = {}
            for side in ("old", "new"):
                cmds[side] = run_mode(mode, builds[side], circles, settings, work[side], a.timeout)
                seconds[(kind, mode)] = seconds.get((kind, mode), 0.0) + sum(c.seconds for c in cmds[side])
            cats = compare_mode(cmds["old"], cmds["new"], work["old"], work["new"])
            bad = [k for k, v in cats.items() if v]
            flags = " ".join("%s%s" % (k, "≠" if cats[k] else "=") for k in cats
                             if k != "shard-json" or mode == "shard3")
            extra = []
            # Within each build: the merge equals the whole run, the other modes' tiles the --jobs 1 run's.
            for side in ("old", "new"):
                ref = {"shard3": "jobs2"}.get(mode, "jobs1")
                ref_dir = os.path.join(base, side, ref, FOLDER)
                if mode == ref or ref not in modes:
                    continue
                if mode == "shard3" and cmds[side][-1].rc != 0:
                    extra.append("%s merge exit %s" % (side, cmds[side][-1].rc))
                    continue
                d = compare_files(ref_dir, os.path.join(work[side], FOLDER),
                                  only=(None if mode == "shard3" else is_tile),
                                  names=(MODE_TEXT[ref] + " run", MODE_TEXT[mode]))
                if d and mode == "shard3":
                    failures += 1
                    extra.append("MERGE != WHOLE RUN in %s: %s" % (side, d))
                elif d:
                    notes.append("%s %s (%s): tiles differ from the --jobs 1 run's: %s" % (name, MODE_TEXT[mode],
                                                                                        side, d))
                    extra.append("note: %s tiles differ from --jobs 1's" % side)
            if bad:
                failures += 1
                first = cats[bad[0]]
                line = "%-10s %-15s %-9s %s; %s" % (name, MODE_TEXT[mode], "DIFFERENT", flags, first)
            else:
                rcs = "/".join(str(c.rc) for c in cmds["old"])
                line = "%-10s %-15s %-9s exit %s" % (name, MODE_TEXT[mode], "same", rcs)
            if extra:
                line += "; " + "; ".join(extra)
            if bad and a.verbose:
                line += "".join("\n      %s: %s" % (k, cats[k]) for k in bad[1:])
            print(line, flush=True)
            if mode not in ("jobs1", "jobs2") and not a.keep:
                for side in ("old", "new"):
                    shutil.rmtree(work[side], ignore_errors=True)
        if not a.keep:
            shutil.rmtree(base, ignore_errors=True)
    if notes:
        print("\nnotes:")
        for n in notes:
            print("  " + n)
    total = time.monotonic() - t_all
    print("\ntime: %.1f s in all; runs of both builds by input kind and mode: %s" % (
        total, ", ".join("%s %s %.1f s" % (k, MODE_TEXT[m], s) for (k, m), s in sorted(seconds.items(),
                                                                                      key=lambda kv: -kv[1]))))
    print("result: %s" % ("all the same" if not failures else "%d line(s) differ" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
