/*
 * Turns a command's result into one line of JSON: CommandJson sets the common keys, AppendFields
 * merges further ones, and CommandJsonText serialises the object.
 */
#include "output/commandjson.h"

#include <utility>

#include "messages/messages.h"

namespace halvex {

const char* CommandOutcomeName(CommandOutcome outcome) {
  switch (outcome) {
    case CommandOutcome::Completed: return "completed";
    case CommandOutcome::Aborted: return "aborted";
    case CommandOutcome::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators, which then reads as a failure.
  return "failed";
}

CommandFailure FailureOf(const Error& error, std::string message) {
  CommandFailure f;
  f.sCode = ErrorCodeName(error.code);
  f.sMessage = message.empty() ? ErrorText(error, Language::English) : std::move(message);
  return f;
}

CommandFailure UsageFailure(std::string message) { return {"usage", std::move(message)}; }

nlohmann::ordered_json CommandJson(const char* tool, const char* command, CommandOutcome outcome,
                                   const CommandFailure& failure) {
  nlohmann::ordered_json j;
  j["tool"] = tool;
  j["version"] = HALVEX_VERSION;
  j["command"] = command;
  j["outcome"] = CommandOutcomeName(outcome);
  if (outcome == CommandOutcome::Failed) {
    // An aborted run gets no error object.
    j["error"] = {{"code", failure.sCode.empty() ? "unknown" : failure.sCode}, {"message", failure.sMessage}};
  }
  return j;
}

void AppendFields(nlohmann::ordered_json& json, const nlohmann::ordered_json& fields) {
  // A key already present keeps its place but takes the new value, so a field named "outcome"
  // would replace the common one.
  for (auto it = fields.begin(); it != fields.end(); ++it) json[it.key()] = it.value();
}

std::string CommandJsonText(const nlohmann::ordered_json& json) {
  // Invalid UTF-8, as a file path may hold, becomes U+FFFD; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace halvex
