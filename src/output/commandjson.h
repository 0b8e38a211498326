// The one shape of every command's JSON (halvex-tiles and its verify, merge
// and --plan; halvex-sieve design and check): an object that begins with the
// same envelope, then the command's own fields. A script reads the tool and
// its version, the command, how it ended, and why it failed, in one way for
// all of them; docs/schema/ holds the schemas.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/error.h"

namespace halvex {

// How a command ended: completed (exit status 0), aborted (stopped by a
// signal), failed (any other non-zero status).
enum class CommandOutcome { Completed, Aborted, Failed };

// "completed", "aborted", "failed".
const char* CommandOutcomeName(CommandOutcome outcome);

// Why a command failed: a stable code for scripts and the English sentence.
struct CommandFailure {
  std::string sCode, sMessage;
};

// The error's name (ErrorCodeName) and its English text; `message`, when
// given, in place of the text (a sentence the command words itself).
CommandFailure FailureOf(const Error& error, std::string message = {});

// A command line the parser refused (code "usage").
CommandFailure UsageFailure(std::string message);

// The envelope, in this order: tool, version (the release), command,
// outcome, and error {code, message} exactly when the outcome is failed
// (a failure without a code then reads "unknown"). The command's fields
// go after it, in the order they are added.
nlohmann::ordered_json CommandJson(const char* tool, const char* command, CommandOutcome outcome,
                                   const CommandFailure& failure = {});

// `fields` appended to `json` in their order (a key already there keeps
// its place and takes the new value).
void AppendFields(nlohmann::ordered_json& json, const nlohmann::ordered_json& fields);

// One line of text and a newline; bytes that are not UTF-8 (a path) are
// replaced, so the dump never throws.
std::string CommandJsonText(const nlohmann::ordered_json& json);

}  // namespace halvex
