#include "cli/tilescommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cli/consoleprogress.h"
#include "output/engine.h"

namespace halvex {

namespace {

const char* OutcomeName(RunReport::Outcome o) {
  switch (o) {
    case RunReport::Outcome::NotRun: return "not-run";
    case RunReport::Outcome::Completed: return "completed";
    case RunReport::Outcome::Aborted: return "aborted";
    case RunReport::Outcome::Failed: return "failed";
  }
  return "unknown";
}

std::string SkippedLineList(const SkippedLines& skipped) {
  std::string lines;
  for (long long n : skipped.firstLines) {
    if (!lines.empty()) lines += ", ";
    lines += std::to_string(n);
  }
  if (skipped.nCount > static_cast<long long>(skipped.firstLines.size())) lines += ", ...";
  return lines;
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
  double maxMemoryMb = static_cast<double>(kDefaultMemoryCap) / (1 << 20);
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
  ConsoleProgress progress(stderr, mode);
  ConsoleProgress::InstallSignalHandlers();

  // The output path as the desktop's save dialog gives it: ".bmp" appended
  // to a name without extension.
  if (FileExtOf(output).empty()) output += ".bmp";
  RunReport r;
  TileJob job;
  if (Error e = OutputFolderOf(output, job.sFolder)) {
    r.outcome = RunReport::Outcome::Failed;
    r.error = std::move(e);
  } else {
    job.sCircleListPath = circles;
    job.sSettingsPath = settingsPath;
    job.nJobs = jobs;
    job.nMemoryCap = static_cast<std::size_t>(maxMemoryMb * (1 << 20));
    job.walk = reference ? WalkKind::Reference : WalkKind::Fast;
    r = RunTiles(job, progress);
  }
  progress.Finish();
  const double elapsed = progress.Elapsed();

  if (r.error) std::fprintf(stderr, "halvex-tiles: %s\n", ErrorText(r.error, Language::English).c_str());
  if (r.nTilesFailed > 0 && r.error.code != ErrorCode::DiskFull) {
    std::fprintf(stderr, "halvex-tiles: %lld tiles could not be written; the first: %s\n", r.nTilesFailed,
                 ErrorText(r.firstTileError, Language::English).c_str());
  }
  if (!quiet && r.skipped.nCount > 0) {
    std::fprintf(stderr, "halvex-tiles: %lld circle-list lines did not give three numbers and were skipped (lines %s)\n",
                 r.skipped.nCount, SkippedLineList(r.skipped).c_str());
  }
  if (json) {
    nlohmann::json j;
    j["outcome"] = OutcomeName(r.outcome);
    if (r.error) j["error"] = ErrorCodeName(r.error.code);
    j["folder"] = job.sFolder;
    j["tiles_total"] = r.nTilesTotal;
    j["tiles_written"] = r.nTilesWritten;
    j["tiles_blank"] = r.nTilesBlank;
    j["tiles_failed"] = r.nTilesFailed;
    j["stale_tiles_removed"] = r.nStaleRemoved;
    j["skipped_lines"] = r.skipped.nCount;
    j["skipped_line_numbers"] = r.skipped.firstLines;
    j["elapsed_seconds"] = elapsed;
    if (r.error) j["message"] = ErrorText(r.error, Language::English);
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  if (!quiet) {
    std::fprintf(stderr,
                 "halvex-tiles: %s: %lld tiles written, %lld blank, %lld failed of %lld; "
                 "%lld circle-list lines skipped; %.2f s; folder %s\n",
                 OutcomeName(r.outcome), r.nTilesWritten, r.nTilesBlank, r.nTilesFailed, r.nTilesTotal,
                 r.skipped.nCount, elapsed, job.sFolder.c_str());
  }
  if (r.outcome == RunReport::Outcome::Aborted && ConsoleProgress::SignalArrived()) return 130;
  return r.Succeeded() ? 0 : 1;
}

}  // namespace halvex
