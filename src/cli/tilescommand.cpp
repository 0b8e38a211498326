#include "cli/tilescommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <thread>

#include "cli/consolehost.h"
#include "output/halvexview.h"

namespace halvex {

namespace {

const char* OutcomeName(RunReport::Outcome o) {
  using O = RunReport::Outcome;
  switch (o) {
    case O::NotRun: return "not-run";
    case O::Completed: return "completed";
    case O::Aborted: return "aborted";
    case O::Refused: return "refused";
    case O::SettingsUnreadable: return "settings-unreadable";
    case O::ListUnreadable: return "circle-list-unreadable";
    case O::FolderFailed: return "folder-failed";
    case O::StaleNotRemoved: return "stale-tiles-not-removed";
    case O::NoMemory: return "no-memory";
    case O::DiskFull: return "disk-full";
  }
  return "unknown";
}

}  // namespace

int RunTilesCommand(int argc, char** argv) {
  CLI::App app{
      "Paints the discs of a circle list (\"x y r\" per line) white on black at the scale of an\n"
      "output settings file and writes the layout as numbered, overlapping 1-bit BMP tiles\n"
      "into the folder OUTPUT less its last four characters (\".bmp\" is appended to an\n"
      "OUTPUT without extension).",
      "halvex-tiles"};
  std::string circles, settingsPath, output;
  bool quiet = false, json = false;
  double maxMemoryMb = static_cast<double>(CHalvexView::kDefaultMemoryCap) / (1 << 20);
  app.add_option("CIRCLES", circles, "circle list file, one disc \"x y r\" per line")
      ->required()->check(CLI::ExistingFile);
  app.add_option("SETTINGS", settingsPath, "output settings file (two lines)")
      ->required()->check(CLI::ExistingFile);
  app.add_option("OUTPUT", output, "output path, e.g. plates/sieve.bmp (tiles go to plates/sieve/)")
      ->required();
  app.add_flag("-q,--quiet", quiet, "no progress output");
  app.add_flag("--json", json, "print the summary as one JSON object on stdout");
  app.add_option("--max-memory", maxMemoryMb, "memory a run's surfaces may take, in MiB")
      ->check(CLI::PositiveNumber)->capture_default_str();
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("-j,--jobs", jobs, "render threads, each with its own block surface")
      ->check(CLI::Range(1, 256))->capture_default_str();
  bool reference = false;
  app.add_flag("--reference", reference,
               "the slow reference walk: the list read for every block, every disc on every block");
  app.set_version_flag("--version", std::string("halvex-tiles ") + HALVEX_VERSION);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  ProgressMode mode = ProgressMode::Lines;
  if (quiet) mode = ProgressMode::None;
  else if (::isatty(STDERR_FILENO)) mode = ProgressMode::Bar;

  ConsoleHost host(stderr, mode);
  host.SetQuietMessages(quiet);
  CHalvexView view(host);
  host.SetView(&view);
  view.nMemoryCap = static_cast<std::size_t>(maxMemoryMb * (1 << 20));
  view.nJobs = jobs;
  view.bPlainPath = reference;
  ConsoleHost::InstallSignalHandlers();

  // The same road as the desktop: "read data" picks the two files, a right
  // click asks for the output name and runs.
  host.QueueDialogAnswer(circles);
  host.QueueDialogAnswer(settingsPath);
  view.OnEditReadData();
  host.QueueDialogAnswer(output);
  host.StartClock();
  view.OnRButtonDown();
  host.FinishProgress();
  const double elapsed = host.Elapsed();

  const RunReport& r = view.LastRun();
  if (json) {
    nlohmann::json j;
    j["outcome"] = OutcomeName(r.outcome);
    j["folder"] = r.sFolder;
    j["tiles_total"] = r.nTilesTotal;
    j["tiles_written"] = r.nTilesWritten;
    j["tiles_blank"] = r.nTilesBlank;
    j["tiles_failed"] = r.nTilesFailed;
    j["stale_tiles_removed"] = r.nStaleRemoved;
    j["skipped_lines"] = r.skipped.nCount;
    j["skipped_line_numbers"] = r.skipped.firstLines;
    j["elapsed_seconds"] = elapsed;
    if (!r.sMessage.empty()) j["message"] = r.sMessage;
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  if (!quiet) {
    std::fprintf(stderr,
                 "halvex-tiles: %s: %lld tiles written, %lld blank, %lld failed of %lld; "
                 "%lld circle-list lines skipped; %.2f s; folder %s\n",
                 OutcomeName(r.outcome), r.nTilesWritten, r.nTilesBlank, r.nTilesFailed,
                 r.nTilesTotal, r.skipped.nCount, elapsed, r.sFolder.c_str());
  }
  if (r.outcome == RunReport::Outcome::Aborted && ConsoleHost::SignalArrived()) return 130;
  return r.Succeeded() ? 0 : 1;
}

}  // namespace halvex
