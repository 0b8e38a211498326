/*
 * Maps a run's outcome to a fixed word; a value outside the enum falls past the switch to
 * "unknown".
 */
#include "output/runrecord.h"

namespace halvex {

const char* OutcomeName(RunRecord::Outcome outcome) {
  switch (outcome) {
    case RunRecord::Outcome::NotRun: return "not-run";
    case RunRecord::Outcome::Completed: return "completed";
    case RunRecord::Outcome::Aborted: return "aborted";
    case RunRecord::Outcome::Failed: return "failed";
  }
  return "unknown";
}

}  // namespace halvex
