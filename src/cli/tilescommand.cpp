/*
 * Runs the command-line tool: a tile run or its plan by default, and verify, merge or prepare when
 * the first argument names one. A command binds its options to local variables, parses them,
 * refuses combinations that make no sense, and then passes a filled job or its arguments to the
 * engine and reports the result. Messages for people go to stderr and JSON to stdout, so the JSON
 * can be piped alone. Exit statuses mean the same throughout: 0 for success, 1 for failure, 2 for
 * a usage error, 130 for a stop by signal.
 */
#include "cli/tilescommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cli/consoleprogress.h"
#include "layout/csvsource.h"
#include "messages/messages.h"
#include "platform/process.h"
#include "platform/textformat.h"
#include "platform/workers.h"
#include "output/commandjson.h"
#include "output/discstore.h"
#include "output/engine.h"
#include "output/manifest.h"
#include "output/outputpaths.h"
#include "output/shard.h"
#include "output/verify.h"

namespace halvex {

namespace {

// The skipped lines are counted in full, but firstLines may hold fewer numbers than the count.
// With firstLines 3 and 9 and a count of 5 the text is "3, 9, ..."; with a count of 2 the dots are
// left off.
std::string SkippedLineList(const SkippedLines& skipped) {
  std::string lines;
  for (long long n : skipped.firstLines) {
    if (!lines.empty()) lines += ", ";
    lines += std::to_string(n);
  }
  if (skipped.nCount > static_cast<long long>(skipped.firstLines.size())) lines += ", ...";
  return lines;
}

// "-" as an input: standard input (a pipe, or a file it was given).
constexpr const char* kStandardInput = "/dev/stdin";
// Gives standard input a path that opens like a file, so later code needs no branch for it. The
// test that CIRCLES and SETTINGS are not both "-" has to come before this call, because the dash
// is gone afterwards.
std::string InputPath(const std::string& arg) { return arg == "-" ? kStandardInput : arg; }

// An input file, or "-" for standard input.
const CLI::Validator kInputFile(
    [](const std::string& text) -> std::string { return text == "-" ? std::string() : CLI::ExistingFile(text); },
    "FILE or - (standard input)");

// A file or folder the command writes or replaces: "-" is not one.
const CLI::Validator kNotDash(
    [](const std::string& text) -> std::string {
      // In a CLI11 validator an empty string means accepted, and other text is the error message.
      // The option's name is put in front by the parser, which is why this reads as the rest of a
      // sentence.
      return text == "-" ? "names a file or folder to write, and - (standard output) is not one: give a path "
                           "(/dev/stdout for a report written there)"
                         : std::string();
    },
    "");

// An input read twice (the reference render of verify --against): a file,
// not standard input.
const CLI::Validator kNotStandardInput(
    [](const std::string& text) -> std::string {
      return text == "-" ? "is read twice, so it must be a file, not - (standard input)" : std::string();
    },
    "");

// --max-memory: a finite number of MiB within a range a machine can have.
constexpr double kMinMemoryMiB = 16, kMaxMemoryMiB = 1 << 20;
const CLI::Validator kMemoryMiB(
    [](const std::string& text) -> std::string {
      // The end pointer catches two cases: it equals the start when there is no number at all, and
      // it points at leftover text for input such as "512MB". The finite test is needed for "nan",
      // which strtod accepts and which would pass both range comparisons, since comparing with NaN
      // gives false.
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < kMinMemoryMiB || v > kMaxMemoryMiB) {
        return "must be a number of MiB from 16 to 1048576 (1 TiB), not \"" + text + "\"";
      }
      return {};
    },
    "MiB in [16, 1048576]");

constexpr const char* kTool = "halvex-tiles";

// "halvex-tiles 1.0.0", and the desktop's version where it differs.
std::string VersionText(const char* tool) {
  std::string text = tool;
  text += ' ';
  text += HALVEX_VERSION;
  // One side is made a string_view so that the characters are compared; two plain literals would
  // compare as addresses.
  if (std::string_view(HALVEX_DESKTOP_VERSION) != HALVEX_VERSION) {
    text += " (desktop ";
    text += HALVEX_DESKTOP_VERSION;
    text += ')';
  }
  return text;
}

// Writes the JSON summary; false when standard output would not take it
// (a closed pipe, a full disk).
bool PrintJson(const nlohmann::ordered_json& j, const std::string& text) {
  // The flush belongs to the test: fwrite may only fill the buffer, so a full disk or closed pipe
  // can first show up when the buffer is written out. A short write skips the flush, which leaves
  // errno as the failed write set it for the message below.
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!ok) {
    std::fprintf(stderr, "halvex-tiles: cannot write the %s to standard output: %s\n",
                 j.value("command", "") == "plan" ? "plan" : "summary", std::strerror(errno));
  }
  return ok;
}
// The common case, with the text made from the object itself. The plan uses the other overload
// because it brings its own indented text.
bool PrintJson(const nlohmann::ordered_json& j) { return PrintJson(j, CommandJsonText(j)); }

// Whether the command line names `flag` (before a "--"): looked for by
// hand, since a usage error comes before the parser has set anything.
bool Names(int argc, char** argv, std::string_view flag) {
  // Starts at 1 to pass over the program or subcommand name. Nothing after "--" counts, because
  // the parser takes that as positional text.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    // Accepts "--json" and "--json=true" but not "--jsonx". The size test comes before the index
    // so that arg[flag.size()] stays inside the view.
    if (arg == flag || (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=')) return true;
  }
  return false;
}

// Adds --version and parses the command line: -1 to go on, or the exit
// status when the command ends here (0 after --help or --version, 2 for a
// usage error, CLI11's message printed). A usage error of a command line
// that asks for JSON (`json`) is also told as the failed `command` on stdout.
int Parse(CLI::App& app, int argc, char** argv, const char* command = nullptr, bool json = false) {
  app.set_version_flag("--version", VersionText(kTool));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 has a different exit code for each kind of usage error; they are folded into 2 here so
    // that callers see one status. exit() also prints the help, version or error text, so it has
    // to be called even when the status is 0.
    const int status = app.exit(e) == 0 ? 0 : 2;
    if (status != 0 && json && command) {
      PrintJson(CommandJson(kTool, command, CommandOutcome::Failed, UsageFailure(e.what())));
    }
    return status;
  }
  // A value no exit status uses, so callers go on when the result is negative and return it as it
  // is otherwise.
  return -1;
}

std::string Percent(double v) {
  char text[32];
  // The value is a fraction and the sign is always shown: 0.0123 gives "+1.23%" and -0.5 gives
  // "-50.00%".
  std::snprintf(text, sizeof text, "%+.2f%%", 100 * v);
  return text;
}

// Prints the summary and returns the exit status: 0 when all holds, 1 when not.
int VerifySummary(const VerifyJob& job, const VerifyReport& v, bool json, bool quiet) {
  // Errors and problems are printed even with quiet, which silences only the notes and the verdict
  // line. The report can hold several of them at once, so these are separate tests and not a
  // chain.
  if (v.error) std::fprintf(stderr, "halvex-tiles verify: %s\n", ErrorText(v.error, Language::English).c_str());
  if (v.overviewError) {
    std::fprintf(stderr, "halvex-tiles verify: %s\n", ErrorText(v.overviewError, Language::English).c_str());
  }
  for (const Error& p : v.problems) {
    std::fprintf(stderr, "halvex-tiles verify: %s\n", ErrorText(p, Language::English).c_str());
  }
  if (!quiet) {
    for (const Error& p : v.blockBorderDifferences) {
      std::fprintf(stderr, "halvex-tiles verify: note: %s, across a render-block border, each at a disc's edge "
                   "(each block rounds the placement on its own)\n", ErrorText(p, Language::English).c_str());
    }
  }
  // An error together with found problems does not come here: some tiles were checked in that
  // case, so the counts below are worth printing and the verdict is "problems found".
  if (!quiet && v.error && v.problems.empty()) {
    // Nothing was checked: the error above is the whole answer.
    std::fprintf(stderr, "halvex-tiles verify: not checked\n");
  } else if (!quiet) {
    // What failed, when no problem of the tiles did: the check that could
    // not go on, or the overview that could not be written.
    const char* verdict = v.Ok()                 ? "all holds"
                          : !v.problems.empty() ? "problems found"
                          : v.error             ? "the check could not be finished"
                                                : "the tiles hold, the overview was not written";
    std::fprintf(stderr,
                 "halvex-tiles verify: %s: %lld of %lld tiles read and checked, %lld shared margins compared, "
                 "%lld tiles compared with a fresh render; %zu problems\n",
                 verdict, v.nTilesChecked, v.nTiles, v.nMarginPairs, v.nTilesRendered, v.problems.size());
  }
  if (json) {
    // The error is what stopped the check, else the first problem found.
    CommandFailure failure;
    // The JSON has room for one failure, so the order decides: what stopped the check, then the
    // first problem, then the overview. With two problems and a failed overview, the first problem
    // is named here and the full list follows under "problems".
    if (v.error) {
      failure = FailureOf(v.error);
    } else if (!v.problems.empty()) {
      failure = FailureOf(v.problems.front());
    } else if (v.overviewError) {
      failure = FailureOf(v.overviewError);
    }
    nlohmann::ordered_json j =
        CommandJson(kTool, "verify", v.Ok() ? CommandOutcome::Completed : CommandOutcome::Failed, failure);
    j["folder"] = job.sFolder;
    j["tiles"] = v.nTiles;
    j["tiles_checked"] = v.nTilesChecked;
    j["margin_pairs"] = v.nMarginPairs;
    j["tiles_rendered"] = v.nTilesRendered;
    // Set to an empty array before the loop, so a report without differences still has the key, as
    // [] and not missing. The "problems" key below is made the same way.
    j["block_border_differences"] = nlohmann::json::array();
    for (const Error& p : v.blockBorderDifferences) {
      const ProblemFigures f = FiguresOf(p);
      j["block_border_differences"].push_back({{"tile", f.tile}, {"other", f.other}, {"pixels", f.pixels}});
    }
    j["problems"] = nlohmann::json::array();
    for (const Error& p : v.problems) {
      const ProblemFigures f = FiguresOf(p);
      j["problems"].push_back({{"kind", f.kind},
                               {"tile", f.tile},
                               {"other", f.other},
                               {"pixels", f.pixels},
                               {"message", ErrorText(p, Language::English)}});
    }
    // A summary that did not reach its reader counts as a failure, so the status is 1 even when
    // all tiles hold.
    if (!PrintJson(j)) return 1;
  }
  return v.Ok() ? 0 : 1;
}

// Micrometres in a unit, by the name the options give it (one they check).
double MicrometresIn(const std::string& unit) { return std::max(MicrometresInUnit(unit), 0.0); }

// How the layout file is read, as the command line asks: its format and,
// for a table whose header names no unit, the unit of its numbers.
struct InputChoice {
  std::string format = "auto", unit, layers;
  bool skipNonCircles = false;

  // The layout unit is passed in because its source differs by command: a run and prepare take it
  // from --layout-unit, while verify passes 1. The other values come from the options bound to
  // this struct.
  InputOptions Options(double layoutUnitUm) const {
    InputOptions o;
    // The outcome is not looked at here, because the parser's IsMember check has already limited
    // the name to the listed formats.
    InputFormatNamed(format, o.format);
    o.dLayoutUnitUm = layoutUnitUm;
    // 0 stands for no --unit given, in which case numbers without a unit are read as layout units.
    o.dUnitUm = unit.empty() ? 0 : MicrometresIn(unit);
    o.sLayers = layers;
    o.bSkipNonCircles = skipNonCircles;
    return o;
  }
};

// What a format is, in a sentence.
const char* FormatKind(InputFormat format) {
  // The phrases carry their own article so that they fit after a comma in the messages of
  // UnusedInputOptionText. The default covers the plain text list.
  switch (format) {
    case InputFormat::Csv: return "a CSV table";
    case InputFormat::Gdsii: return "a GDSII layout";
    case InputFormat::Oasis: return "an OASIS layout";
    case InputFormat::Dxf: return "a DXF drawing";
    case InputFormat::Excellon: return "an Excellon drill file";
    default: return "a text circle list";
  }
}

// The usage error of a reading option that does nothing for CIRCLES, its
// format decided as the run decides it (--input-format, else the name, else
// the first bytes); "" when each option given has a use. A disc store keeps
// the discs as the list was read when it was made, and a file that is not
// there is left for the run to name.
std::string UnusedInputOptionText(const std::string& circles, const InputOptions& input) {
  // Tested first, because the reading options have no bearing on a disc store whatever its name or
  // the chosen format.
  if (LooksLikeDiscStore(circles)) return {};
  // The file has to be opened only when neither the option nor the name gives the format. If it is
  // missing as well, there is nothing to judge by, and the result is empty so that the later open
  // reports the missing file and not a misleading option error.
  if (input.format == InputFormat::Auto && InputFormatByName(circles) == InputFormat::Auto &&
      ::access(circles.c_str(), F_OK) != 0) {
    return {};
  }
  const InputFormat format = InputFormatOf(circles, input);
  // Input given as "-" has been turned into the device path by now, so it is shown in words the
  // user will recognise.
  const std::string shown = circles == kStandardInput ? "standard input" : circles;
  const char* kind = FormatKind(format);
  constexpr const char* kLayouts = "a GDSII, OASIS, DXF or Excellon layout";
  // The switch has a case for each answer and no default, so a compiler can warn when an
  // enumerator is added. At most one unused option is reported per call, even if several were
  // given.
  switch (UnusedInputOptionOf(format, input)) {
    case UnusedInputOption::None: return {};
    case UnusedInputOption::Unit:
      return Format("--unit does nothing for CIRCLES (%s), %s, %s: it is the unit of a CSV table's columns that "
                    "name none and of a DXF drawing without $INSUNITS",
                    shown.c_str(), kind,
                    format == InputFormat::Text ? "whose numbers are layout units" : "which names its own unit");
    case UnusedInputOption::Layers:
      return Format("--layer does nothing for CIRCLES (%s), %s, which has no layers: it selects the layers of %s",
                    shown.c_str(), kind, kLayouts);
    case UnusedInputOption::SkipNonCircles:
      return Format("--skip-non-circles does nothing for CIRCLES (%s), %s, which holds nothing but discs: it leaves "
                    "out the other shapes of %s",
                    shown.c_str(), kind, kLayouts);
  }
  return {};
}

// The parser keeps references to the members of c and fills them during the parse, so c must stay
// alive and in place until then. Run, verify and prepare share this function, which keeps their
// reading options alike.
void DeclareInputOptions(CLI::App& app, InputChoice& c) {
  app.add_option("--input-format", c.format,
                 "how CIRCLES is read: auto (by its extension: .csv, .gds, .oas, .dxf, .drl/.xln/.exc; else by "
                 "its first bytes; else the text list), text, csv (a header naming x, y and r or d, with units, or "
                 "three columns), gds, oasis, dxf or excellon")
      ->check(CLI::IsMember({"auto", "text", "csv", "gds", "oasis", "dxf", "excellon"}))->capture_default_str();
  app.add_option("--unit", c.unit,
                 "the unit of the numbers where the file names none (a CSV column without one, a DXF without "
                 "$INSUNITS): nm, um, mm, cm, m, in, mil; without it they are layout units")
      ->check(CLI::IsMember({"nm", "um", "mm", "cm", "m", "in", "mil"}));
  app.add_option("--layer", c.layers,
                 "of a GDSII, OASIS, DXF or Excellon layout, read only these layers: a comma-separated list of "
                 "layer numbers (1), layer/datatype pairs (1/0) and names (a DXF layer, an Excellon tool T2)");
  app.add_flag("--skip-non-circles", c.skipNonCircles,
               "leave out (and report) shapes of a layout that are not discs: polygons that are not circles, paths, "
               "boxes, lines; without it such a layout is refused");
}

// Fills a VerifyJob from the options, lets VerifyFolder do the checking and hands the report to
// VerifySummary, which decides the exit status. The inputs are read again only when --against
// names them.
int RunVerifyCommand(int argc, char** argv) {
  CLI::App app{
      "Checks a folder of tiles against the manifest (halvex-run.json) of the run that wrote it: every\n"
      "tile present with the size, header and SHA-256 recorded, no numbered tile the run did not\n"
      "write, neighbours equal on their shared margins; with --against, every tile equal to a\n"
      "fresh render of the inputs by the reference walk. Exit status 0 when all holds, 1 when not.",
      "halvex-tiles verify"};
  VerifyJob job;
  bool json = false, quiet = false;
  std::vector<std::string> against;
  // Held in MiB as the option shows it, and turned back into bytes after the parse. It is a
  // double, so fractions of a MiB are accepted.
  double maxMemoryMb = static_cast<double>(kDefaultMemoryCap) / (1 << 20);
  // The joined validators must both accept. The dash test is there for its own message, which
  // explains more than a report that no such directory exists.
  app.add_option("FOLDER", job.sFolder, "the folder of tiles")->required()->check(kNotDash & CLI::ExistingDirectory);
  // Takes exactly two values, so a FOLDER written after them is still read as the positional
  // argument and not as a third value.
  auto* againstOption = app.add_option("--against", against, "CIRCLES SETTINGS: re-render every tile from these and compare")
      ->expected(2)->allow_extra_args(false)->check(kNotStandardInput & CLI::ExistingFile);
  app.add_flag("--json", json, "print the summary as one JSON object on stdout");
  app.add_flag("-q,--quiet", quiet, "only the problems on stderr");
  auto* overviewOption = app.add_option("--overview", job.sOverviewPath, "write an overview PNG of the tiles on disk")
      ->check(kNotDash);
  app.add_option("--overview-size", job.nOverviewSize, "longest side of the overview at most, in pixels")
      ->check(CLI::Range(16, 16384))->capture_default_str()->needs(overviewOption);
  app.add_flag("--overview-grid", job.bOverviewGrid, "draw the tile borders and numbers over the overview")
      ->needs(overviewOption);
  app.add_option("--max-memory", maxMemoryMb, "memory the render of --against may take, in MiB")
      ->check(kMemoryMiB)->capture_default_str()->needs(againstOption);
  InputChoice input;
  DeclareInputOptions(app, input);
  // How CIRCLES is read matters only where it is read.
  for (const char* name : {"--input-format", "--unit", "--layer", "--skip-non-circles"}) {
    // DeclareInputOptions is shared with commands that need no such link, so the dependency is
    // added here by name. A name missing from the parser would make get_option throw, so this list
    // has to follow the options declared there.
    app.get_option(name)->needs(againstOption);
  }
  // Names looks for --json by hand because the bound variable is not reliable when parsing fails,
  // and the failure still has to be told as JSON.
  if (const int status = Parse(app, argc, argv, "verify", Names(argc, argv, "--json")); status >= 0) return status;
  // The parser lets through two values or none. Without --against both paths stay empty.
  if (against.size() == 2) {
    job.sCircleListPath = against[0];
    job.sSettingsPath = against[1];
  }
  job.input = input.Options(1);  // the layout unit is the manifest's
  if (const std::string unused = UnusedInputOptionText(job.sCircleListPath, job.input); !unused.empty()) {
    std::fprintf(stderr, "halvex-tiles verify: %s\n", unused.c_str());
    if (json) PrintJson(CommandJson(kTool, "verify", CommandOutcome::Failed, UsageFailure(unused)));
    return 2;
  }
  // From MiB to bytes, with the product taken as a double before the cast: 512.5 gives 537395200.
  job.nMemoryCap = static_cast<std::size_t>(maxMemoryMb * (1 << 20));
  // A bar on a terminal, as a run shows.
  ConsoleProgress progress(stderr, !quiet && !json && ::isatty(STDERR_FILENO) == 1 ? ProgressMode::Bar
                                                                                    : ProgressMode::None);
  // The callback holds a reference to progress, so progress has to outlive the VerifyFolder call
  // below.
  job.progress = [&progress](long long done, long long total) { progress.TilesDone(done, total); };
  const VerifyReport report = VerifyFolder(job);
  // Ends the bar's line before the summary is printed; without it the first message would be
  // appended to the bar.
  progress.Finish();
  return VerifySummary(job, report, json, quiet);
}

// What a cell layout held, in a sentence.
std::string LayoutSummaryText(const LayoutSummary& l, const std::string& format) {
  // The buffer is reused for each piece, and out collects them. snprintf cuts a piece that is too
  // long and still ends it with a null, so a long name shortens the message and does not overrun
  // the array.
  char text[512];
  std::snprintf(text, sizeof text, "the %s layout (unit %g um) gave %.0Lf discs from %lld cells (%lld drawn at the top)",
                format.c_str(), l.unitUm, l.nDiscs, l.nCells, l.nTopCells);
  std::string out = text;
  // The area ratios are printed only when circles were fitted, since they describe nothing
  // otherwise.
  if (l.nFromPolygons > 0) {
    std::snprintf(text, sizeof text, "; %lld circles fitted to polygons (polygon area over circle area: min %.4f, "
                  "mean %.4f)", l.nFromPolygons, l.minAreaRatio, l.meanAreaRatio);
    out += text;
  }
  for (const auto& [kind, k] : l.skipped) {
    std::snprintf(text, sizeof text, "; skipped %lld %s", k.nCount, kind.c_str());
    out += text;
    // The first position is introduced with " at " and the others with a comma. A count of 3 with
    // two positions kept reads "skipped 3 paths at (1, 2), (5, 2), ...".
    for (std::size_t i = 0; i < k.first.size(); ++i) {
      std::snprintf(text, sizeof text, "%s(%g, %g)", i ? ", " : " at ", k.first[i].x, k.first[i].y);
      out += text;
    }
    if (k.nCount > static_cast<long long>(k.first.size())) out += ", ...";
  }
  if (l.nOtherLayers > 0) out += "; " + std::to_string(l.nOtherLayers) + " shapes on layers not read";
  for (const auto& [kind, n] : l.others) out += "; " + std::to_string(n) + " " + kind + " not drawn";
  return out;
}

// "3, 17, 40" for the first few numbers, "and N more" for the rest.
std::string NumberList(const std::vector<long long>& numbers, std::size_t most = 20) {
  // With 23 numbers and a limit of 20, the first 20 are listed and " and 3 more" follows. An empty
  // list gives an empty string, which the merge summary relies on when nothing was removed.
  std::string text;
  for (std::size_t i = 0; i < numbers.size() && i < most; ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
  if (numbers.size() > most) text += " and " + std::to_string(numbers.size() - most) + " more";
  return text;
}

// Checks run from cheap to costly: the command line, the paths, the settings, and last the sort. A
// refusal in the early steps therefore comes before MakeDiscStore is asked to write anything.
int RunPrepareCommand(int argc, char** argv) {
  CLI::App app{
      "Makes a disc store of a circle list for a settings file: the discs sorted by the render blocks\n"
      "they reach, with an index of the blocks, in one pass over the list. The list may be larger than\n"
      "the memory: past --max-memory the entries are sorted and spilled to a scratch file beside the\n"
      "store (removed at once), then merged. The store is written whole under a temporary name and\n"
      "renamed into place.",
      "halvex-tiles prepare"};
  std::string circles, settingsPath, storePath;
  bool quiet = false, json = false;
  double maxMemoryMb = static_cast<double>(kDefaultMemoryCap) / (1 << 20);
  // The positional paths are tested for "-" but not for existence. A missing file is found when it
  // is read and is then reported through fail, with status 1 and not 2.
  app.add_option("CIRCLES", circles, "circle list file, one disc \"x y r\" per line")->required()->check(kNotDash);
  app.add_option("SETTINGS", settingsPath, "output settings file (two lines)")->required()->check(kNotDash);
  app.add_option("STORE", storePath, "the disc store to write")->required()->check(kNotDash);
  app.add_flag("--json", json, "print the summary as one JSON object on stdout");
  app.add_flag("-q,--quiet", quiet, "no summary when all went well");
  app.add_option("--max-memory", maxMemoryMb, "memory the sort may hold before it spills, in MiB")
      ->check(kMemoryMiB)->capture_default_str();
  InputChoice input;
  DeclareInputOptions(app, input);
  std::string layoutUnit = "um";
  app.add_option("--layout-unit", layoutUnit, "what a layout unit is (nm, um or mm): what a CSV table's units become")
      ->check(CLI::IsMember({"nm", "um", "mm"}))->capture_default_str();
  if (const int status = Parse(app, argc, argv, "prepare", Names(argc, argv, "--json")); status >= 0) return status;
  if (const std::string unused = UnusedInputOptionText(circles, input.Options(1)); !unused.empty()) {
    std::fprintf(stderr, "halvex-tiles prepare: %s\n", unused.c_str());
    if (json) PrintJson(CommandJson(kTool, "prepare", CommandOutcome::Failed, UsageFailure(unused)));
    return 2;
  }
  // Made after the parse because it copies json, which has its final value only then. It returns
  // the exit status so that each failing step can tell its error and leave in one statement.
  auto fail = [json](const Error& e) {
    std::fprintf(stderr, "halvex-tiles prepare: %s\n", ErrorText(e, Language::English).c_str());
    if (json) PrintJson(CommandJson(kTool, "prepare", CommandOutcome::Failed, FailureOf(e)));
    return 1;
  };
  // The store never replaces the list or the settings it is made of.
  if (Error e = CheckOutputPaths({{"CIRCLES", circles}, {"SETTINGS", settingsPath}}, {{"STORE", storePath}})) {
    return fail(e);
  }
  OutputSettings settings;
  SettingsText text;
  // Besides the parsed settings this keeps their text, which the settings check and the store are
  // both given.
  if (Error e = LoadOutputSettings(settingsPath, settings, &text)) return fail(e);
  if (Error e = CheckSettings(settingsPath, settings, ComputeTilePlan(settings), text)) return fail(e);
  // On a terminal, the share done and the time left at the pace so far;
  // SIGINT or SIGTERM stops the sort with nothing written.
  InstallStopSignals();
  // Only the display depends on this. The progress callback is passed in every case, because it is
  // also the way a signal stops the sort.
  const bool bar = !quiet && ::isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  // No percentage has this value, so the first call draws even at 0 %. After the sort it also
  // tells whether a line was drawn that needs ending.
  int shown = -1;
  // Returning false asks the sort to stop. The callback refers to locals of this function, so it
  // is usable only while the function runs.
  const StoreProgress progress = [&](double done) {
    if (StopSignalArrived()) return false;
    // Clamped first so that a share slightly outside 0 to 1 cannot show as -1 % or 101 %, and then
    // cut, not rounded: 0.996 shows 99 %.
    const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100);
    if (bar && percent != shown) {
      shown = percent;
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "\rhalvex-tiles prepare: %3d %%, %.0f s, about %s left ", percent, elapsed,
                   TimeLeftText(elapsed, done).c_str());
      std::fflush(stderr);
    }
    return true;
  };
  StoreReport made;
  // The source gets the layout unit for converting the numbers it reads, and MakeDiscStore below
  // gets the same value. The two have to agree, or the unit passed with the store would not match
  // its discs.
  const std::unique_ptr<DiscSource> source = OpenDiscSource(circles, input.Options(MicrometresIn(layoutUnit)));
  const Error e = MakeDiscStore(*source, settings, text, storePath, static_cast<std::size_t>(maxMemoryMb * (1 << 20)),
                                made, progress, MicrometresIn(layoutUnit));
  if (shown >= 0) std::fputc('\n', stderr);
  // Tested before the general error, because a requested stop is reported as aborted and not as
  // failed. 130 is the shell's convention for an end by SIGINT, 128 + 2; SIGTERM gets the same
  // status here.
  if (e.code == ErrorCode::WorkStopped) {
    std::fprintf(stderr, "halvex-tiles prepare: stopped; no store written\n");
    if (json) PrintJson(CommandJson(kTool, "prepare", CommandOutcome::Aborted));
    return 130;
  }
  if (e) return fail(e);
  const StoreHeader& h = made.header;
  if (!quiet) {
    std::fprintf(stderr,
                 "halvex-tiles prepare: %lld discs (%lld lines skipped) in %lld entries over %d x %d blocks%s; "
                 "store %s (%lld bytes)\n",
                 h.nDiscs, h.skipped.nCount, h.nEntries, h.nBlocksX, h.nBlocksY,
                 made.nSpillRuns > 0 ? Format(", %lld runs spilled", made.nSpillRuns).c_str() : "",
                 storePath.c_str(), made.nBytesWritten);
  }
  if (json) {
    nlohmann::ordered_json j = CommandJson(kTool, "prepare", CommandOutcome::Completed);
    j["store"] = storePath;
    j["discs"] = h.nDiscs;
    j["skipped_lines"] = h.skipped.nCount;
    j["skipped_line_numbers"] = h.skipped.firstLines;
    j["entries"] = h.nEntries;
    j["blocks"] = {{"x", h.nBlocksX}, {"y", h.nBlocksY}};
    j["spill_runs"] = made.nSpillRuns;
    j["bytes"] = made.nBytesWritten;
    j["list_sha256"] = HexOf(h.listSha256);
    // The store is already in place at this point. Only the report was lost, but a caller that
    // depends on the JSON must not take the command for a success.
    if (!PrintJson(j)) return 1;
  }
  return 0;
}

// The stage job file as the command line asks for it: by a run or a merge.
struct StageChoice {
  std::string csv, order = "rows", flip = "none", origin = "centre";

  // The strings have passed the parser's IsMember checks, so a value that is not the one tested
  // for is the other choice or the default. "xy" satisfies both flip tests and sets both flags.
  StageOptions Options() const {
    StageOptions s;
    s.order = order == "serpentine" ? StageOrder::Serpentine : StageOrder::Rows;
    s.origin = origin == "corner" ? StageOrigin::Corner : StageOrigin::Centre;
    s.bFlipX = flip == "x" || flip == "xy";
    s.bFlipY = flip == "y" || flip == "xy";
    return s;
  }
};

// --stage and the options that shape it (which need it); returns --stage.
CLI::Option* DeclareStageOptions(CLI::App& app, StageChoice& c) {
  // Binds to members of c, which must outlive the parse. The option is kept in a variable because
  // the three others depend on it, and a run later excludes it from --shard and --plan.
  auto* stage = app.add_option(
      "--stage", c.csv,
      "write the stage job file here (CSV: order,number,row,col,x_um,y_um, one line a written tile in exposure "
      "order) and as halvex-stage.json beside the manifest; only when every tile was written")
      ->check(kNotDash);
  app.add_option("--stage-order", c.order, "exposure order: rows (each row from the left) or serpentine")
      ->check(CLI::IsMember({"rows", "serpentine"}))->capture_default_str()->needs(stage);
  app.add_option("--stage-flip", c.flip, "stage axes flipped: none, x, y or xy")
      ->check(CLI::IsMember({"none", "x", "y", "xy"}))->capture_default_str()->needs(stage);
  app.add_option("--stage-origin", c.origin,
                 "stage origin: centre (the layout's x = 0, y = 0) or corner (the raster's bottom-left corner)")
      ->check(CLI::IsMember({"centre", "corner"}))->capture_default_str()->needs(stage);
  return stage;
}

// MergeShards does all the checking and writing in one call. The rest of the function only reads
// its report, so the order of the messages has no effect on the folder.
int RunMergeCommand(int argc, char** argv) {
  CLI::App app{
      "Merges the shards of a run (halvex-tiles --shard K/N) in their folder: checks that the folder's\n"
      "shard manifests are all N shards of one run (the same plan, inputs and settings by SHA-256, tool\n"
      "and walk), each completed, together covering every render block once, and that every tile they\n"
      "recorded is in the folder as written (size and SHA-256); then writes the run manifest\n"
      "(halvex-run.json) a whole run would have written, removes the numbered tiles no shard wrote and\n"
      "the shard manifests. When anything is wrong it names it, exits 1 and touches nothing.",
      "halvex-tiles merge"};
  std::string folder;
  bool json = false, quiet = false;
  double maxMemoryMb = static_cast<double>(kDefaultMemoryCap) / (1 << 20);
  app.add_option("FOLDER", folder, "the folder of the shards' tiles")->required()->check(kNotDash & CLI::ExistingDirectory);
  app.add_flag("--json", json, "print the summary as one JSON object on stdout");
  app.add_flag("-q,--quiet", quiet, "only the problems on stderr");
  app.add_option("--max-memory", maxMemoryMb, "memory the merge may take (the manifests kept, a tile read), in MiB")
      ->check(kMemoryMiB)->capture_default_str();
  StageChoice stage;
  DeclareStageOptions(app, stage);
  if (const int status = Parse(app, argc, argv, "merge", Names(argc, argv, "--json")); status >= 0) return status;
  const MergeReport m = MergeShards(folder, "halvex-tiles", static_cast<std::size_t>(maxMemoryMb * (1 << 20)),
                                    stage.csv, stage.Options());
  const RunReport& r = m.run;
  if (m.error) std::fprintf(stderr, "halvex-tiles merge: %s\n", ErrorText(m.error, Language::English).c_str());
  for (const int k : m.missing) {
    std::fprintf(stderr, "halvex-tiles merge: shard %d of %d is missing (no %s): run it\n", k, m.nShards,
                 ShardManifestName(k, m.nShards).c_str());
  }
  // The list of missing shards may be shorter than their count. With 20 listed of 50 missing, this
  // line tells of the other 30.
  if (m.nMissing > static_cast<long long>(m.missing.size())) {
    std::fprintf(stderr, "halvex-tiles merge: and %lld more shards of %d are missing\n",
                 m.nMissing - static_cast<long long>(m.missing.size()), m.nShards);
  }
  // Turned into text once, because stderr and the JSON both show the same wording.
  std::vector<std::string> problems;
  for (const Error& p : m.problems) problems.push_back(ErrorText(p, Language::English));
  for (const std::string& p : problems) std::fprintf(stderr, "halvex-tiles merge: %s\n", p.c_str());
  for (const Error& e : r.reportErrors) {
    std::fprintf(stderr, "halvex-tiles merge: %s\n", ErrorText(e, Language::English).c_str());
  }
  // Both are needed: a merge can have taken place and still have failed to write one of its
  // reports, which makes the status 1.
  const bool ok = m.bMerged && r.reportErrors.empty();
  // Makes sure that a failure is never silent. It speaks only when none of the earlier messages
  // did.
  if (!ok && !m.error && m.nMissing == 0 && m.problems.empty() && r.reportErrors.empty()) {
    std::fprintf(stderr, "halvex-tiles merge: not merged\n");
  }
  if (!quiet && ok) {
    std::fprintf(stderr,
                 "halvex-tiles merge: %d shards merged: %lld tiles written, %lld blank of %lld; %lld stale tiles "
                 "removed%s%s; manifest %s/%s\n",
                 m.nShards, r.nTilesWritten, r.nTilesBlank, r.nTilesTotal, r.nStaleRemoved,
                 m.removed.empty() ? "" : ": ", NumberList(m.removed).c_str(), folder.c_str(), kManifestName);
  } else if (!quiet) {
    // Stale tiles can be gone although the merge did not finish, so the removed list decides the
    // wording and not the failure alone.
    if (m.removed.empty()) {
      std::fprintf(stderr, "halvex-tiles merge: nothing merged, nothing removed\n");
    } else {
      std::fprintf(stderr, "halvex-tiles merge: nothing merged; removed the stale tiles %s; the shard manifests stay\n",
                   NumberList(m.removed).c_str());
    }
  }
  if (json) {
    // The first thing wrong, in the order told above.
    CommandFailure failure = {"not-merged", "not merged"};
    // A chain and not separate tests, since the JSON names one failure. If none of the branches
    // applies, the general "not-merged" value above stays.
    if (m.error) {
      failure = FailureOf(m.error);
    } else if (!m.missing.empty()) {
      const int k = m.missing.front();
      failure = FailureOf(Error::ShardMissing(ShardManifestName(k, m.nShards), k, m.nShards));
    } else if (!m.problems.empty()) {
      failure = FailureOf(m.problems.front());
    } else if (!r.reportErrors.empty()) {
      failure = FailureOf(r.reportErrors.front());
    }
    nlohmann::ordered_json j =
        CommandJson(kTool, "merge", ok ? CommandOutcome::Completed : CommandOutcome::Failed, failure);
    j["folder"] = folder;
    j["shards"] = m.nShards;
    j["missing_shards"] = m.missing;
    j["missing_shard_count"] = m.nMissing;
    j["problems"] = problems;
    j["tiles_total"] = r.nTilesTotal;
    j["tiles_written"] = r.nTilesWritten;
    j["tiles_blank"] = r.nTilesBlank;
    // The count is taken from the list printed next, so the two keys cannot disagree.
    j["stale_tiles_removed"] = m.removed.size();
    j["removed_tiles"] = m.removed;
    if (!PrintJson(j)) return 1;
  }
  return ok ? 0 : 1;
}

// "K/N" with 1 <= K <= N.
bool ParseShard(const std::string& text, int& k, int& n) {
  // Records how many characters were read; %n is not included in the return value of sscanf, so 2
  // still means both numbers. "2/8x" gives used = 3 against a length of 4 and is refused. "0/4"
  // and "5/4" fail the range tests, and since k is at least 1, n is too. On a refusal k and n may
  // already have been changed.
  int used = 0;
  return std::sscanf(text.c_str(), "%d/%d%n", &k, &n, &used) == 2 && used == static_cast<int>(text.size()) && k >= 1 &&
         k <= n;
}

// A plan that cannot be made: told on stderr, and as the failed plan on
// stdout (where the plan's JSON would have gone). Returns the exit status, 1.
int PlanFailed(const Error& e) {
  // The result of PrintJson is not needed, because the status is 1 in either case.
  std::fprintf(stderr, "halvex-tiles: %s\n", ErrorText(e, Language::English).c_str());
  PrintJson(CommandJson(kTool, "plan", CommandOutcome::Failed, FailureOf(e)));
  return 1;
}

// The job's plan as JSON on stdout: its tiles and blocks, and for each of
// `shards` shards its blocks, discs, tiles and the bytes it may write.
int PrintPlan(const TileJob& job, int shards) {
  // PlanJob wants an observer. The base class is passed as it is, so no progress of this tool is
  // shown while the plan is made.
  RunObserver quietObserver;
  const JobPlan plan = PlanJob(job, shards, quietObserver);
  const RunRecord& r = plan.run;
  if (r.error) return PlanFailed(r.error);
  const TilePlan& p = r.plan;
  // This JSON type keeps keys in the order they are added, so the assignments below also set the
  // order in the output.
  nlohmann::ordered_json j = CommandJson(kTool, "plan", CommandOutcome::Completed);
  j["folder"] = job.sFolder;
  // A path may hold bytes that are not valid UTF-8. The dump at the end is told to replace these,
  // as the default would throw and lose the whole plan.
  j["inputs"] = {{"circle_list", {{"path", r.circleList.sPath}, {"bytes", r.circleList.nBytes},
                                  {"sha256", HexOf(r.circleList.sha256)}}},
                 {"settings", {{"path", r.settingsFile.sPath}}}};
  j["discs"] = r.nDiscs;
  // One factor is widened before the product: 50000 by 50000 tiles is 2500000000, more than a
  // 32-bit int can hold.
  j["tiles"] = {{"x", p.nTilesX}, {"y", p.nTilesY}, {"total", static_cast<long long>(p.nTilesX) * p.nTilesY},
                {"edge_px", p.nTileEdge}, {"file_bytes", plan.nTileBytes}};
  // Summed in the same loop that builds the block list, but both keys are added in a different
  // order later, so that the totals come before the long list.
  long long reached = 0;
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const JobPlan::Block& b : plan.blocks) {
    reached += b.nTilesReached;
    blocks.push_back({{"bx", b.bx}, {"by", b.by}, {"discs", b.nDiscs}, {"tiles", b.nTiles},
                      {"tiles_reached", b.nTilesReached}, {"shard", b.nShard}});
  }
  // The summary and the shards first; every block last.
  j["tiles_reached"] = reached;
  // An upper bound, taking each reached tile at the full file size: 12 reached tiles of 5000 bytes
  // give 60000.
  j["output_bytes_at_most"] = reached * plan.nTileBytes;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // A shard's blocks follow each other in walk order: the first and the
  // last say which (every block names its shard in "blocks" below).
  for (const JobPlan::Shard& s : plan.shards) {
    // A shard can have no blocks, for instance when there are more shards than blocks. It then has
    // a count of 0 and neither "first" nor "last", because front() and back() on an empty list are
    // undefined.
    nlohmann::ordered_json blocksOf = {{"count", s.blocks.size()}};
    if (!s.blocks.empty()) {
      // The shard holds positions in plan.blocks and not copies of the blocks, so the coordinates
      // are looked up there.
      const JobPlan::Block& first = plan.blocks[static_cast<std::size_t>(s.blocks.front())];
      const JobPlan::Block& last = plan.blocks[static_cast<std::size_t>(s.blocks.back())];
      blocksOf["first"] = {first.bx, first.by};
      blocksOf["last"] = {last.bx, last.by};
    }
    list.push_back({{"shard", std::to_string(s.k) + "/" + std::to_string(shards)}, {"blocks", blocksOf},
                    {"discs", s.nDiscs}, {"tiles", s.nTiles}, {"tiles_reached", s.nTilesReached},
                    {"output_bytes_at_most", s.nBytesAtMost}});
  }
  j["shards"] = list;
  j["blocks"] = {{"x", p.nBlocksX}, {"y", p.nBlocksY}, {"tiles_x", p.nBlockTilesX}, {"tiles_y", p.nBlockTilesY},
                 {"total", plan.blocks.size()}, {"list", blocks}};
  // Indented: a plan is read by people too.
  return PrintJson(j, j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") ? 0 : 1;
}

// What the command line of a run asks for.
struct TilesOptions {
  std::string circles, settings, output;
  bool quiet = false, json = false, progressLines = false, reference = false, noSync = false;
  double maxMemoryMb = static_cast<double>(kDefaultMemoryCap) / (1 << 20);
  // hardware_concurrency may return 0 when the number is unknown, and a run needs at least one
  // thread.
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string manifestCsv, overview, fidelity, shard;
  int overviewSize = kDefaultOverviewSize;
  bool overviewGrid = false;
  bool planOnly = false;
  int planShards = 1;
  // Both stay 0 without --shard, and later code tests shardN > 0 to tell a shard from a whole run.
  int shardK = 0, shardN = 0;  // from `shard`
  std::string format = "bmp", layoutUnit = "um", pixelRule = "classic";
  StageChoice stage;
  InputChoice input;
};


// Every option of a run, declared once, with what each needs and excludes.
void DeclareTilesOptions(CLI::App& app, TilesOptions& o) {
  // The strings, flags and numbers are bound to members of o, so o has to outlive the parse.
  // Options that take part in a rule are kept in variables, as the exclusions near the end need
  // them.
  app.add_option("CIRCLES", o.circles, "circle list file, one disc \"x y r\" per line; - for standard input")
      ->required()->check(kInputFile);
  app.add_option("SETTINGS", o.settings, "output settings file (two lines); - for standard input")
      ->required()->check(kInputFile);
  app.add_option("OUTPUT", o.output, "output path, e.g. plates/sieve.bmp (tiles go to plates/sieve/)")
      ->required()->check(kNotDash);
  auto* quietOption = app.add_flag("-q,--quiet", o.quiet, "no progress, and no summary when all went well");
  auto* progressOption = app.add_flag(
      "--progress", o.progressLines,
      "progress on stderr when it is not a terminal too, as a line now and then (a terminal shows a bar anyway)");
  // Exclusions work in both directions in CLI11, so stating each pair once is enough.
  progressOption->excludes(quietOption);
  auto* jsonOption = app.add_flag("--json", o.json, "print the summary as one JSON object on stdout");
  app.add_option("--max-memory", o.maxMemoryMb, "memory a run may take (surfaces, list, index, records), in MiB")
      ->check(kMemoryMiB)->capture_default_str();
  app.add_option("-j,--jobs", o.jobs, "render threads")->check(CLI::Range(1, 256))->capture_default_str();
  app.add_flag("--no-sync", o.noSync,
               "for scratch runs: do not wait for the tiles and the manifest to reach the disk (a crash or a power "
               "loss may then leave a manifest beside tiles it does not describe)");
  auto* referenceOption = app.add_flag(
      "--reference", o.reference, "the slow reference walk: the list read for every block, every disc on every block");
  auto* csvOption =
      app.add_option("--manifest-csv", o.manifestCsv, "also write the manifest's tiles as a CSV table here")->check(kNotDash);
  auto* overviewOption =
      app.add_option("--overview", o.overview, "write a downscaled PNG of the whole layout here")->check(kNotDash);
  auto* overviewSizeOption =
      app.add_option("--overview-size", o.overviewSize, "longest side of the overview at most, in pixels")
          ->check(CLI::Range(16, 16384))->capture_default_str()->needs(overviewOption);
  auto* overviewGridOption =
      app.add_flag("--overview-grid", o.overviewGrid, "draw the tile borders and numbers over the overview")
          ->needs(overviewOption);
  auto* fidelityOption = app.add_option(
      "--fidelity", o.fidelity,
      "measure how faithfully each disc is drawn (pixel count against pi r^2, centroid offset, discs that merge) and "
      "write the per-disc table here; the summary gets the figures")->check(kNotDash);
  auto* shardOption = app.add_option(
      "--shard", o.shard,
      "K/N: render only shard K of N (the render blocks cut by the discs they hold); write its manifest "
      "halvex-shard-K-of-N.json; remove no tile. Not with --overview, --fidelity or --stage, which need the whole layout "
      "(after the merge, `halvex-tiles verify FOLDER --overview FILE` draws the overview)")
      ->check([](const std::string& text) -> std::string {
        // These numbers are thrown away: the check only accepts or refuses the text.
        // RunTilesCommand parses it again to keep the values, so both places follow the one rule
        // in ParseShard.
        int k = 0, n = 0;
        return ParseShard(text, k, n) ? std::string() : "must be K/N with 1 <= K <= N, not \"" + text + "\"";
      });
  app.add_option("--format", o.format,
                 "tile files: bmp (1-bit BMP, <n>.bmp), png (1-bit greyscale PNG with its pixel size, <n>.png) or "
                 "tiff (bilevel TIFF, CCITT Group 4, with its pixel size, <n>.tif); white is exposed in all three")
      ->check(CLI::IsMember({"bmp", "png", "tiff"}))->capture_default_str();
  app.add_option("--layout-unit", o.layoutUnit,
                 "what a layout unit is: nm, um or mm; gives the physical pixel size in the PNG and TIFF tiles and the "
                 "stage positions in micrometres")
      ->check(CLI::IsMember({"nm", "um", "mm"}))->capture_default_str();
  app.add_option("--pixel-rule", o.pixelRule,
                 "how a disc becomes pixels: classic (centre and diameter rounded to whole pixels, the circle "
                 "inscribed in that square) or centre (at its true position: a pixel is white when its centre lies "
                 "in the circle); the manifest records it, and verify --against draws by it")
      ->check(CLI::IsMember({"classic", "centre"}))->capture_default_str();
  auto* stageOption = DeclareStageOptions(app, o.stage);
  DeclareInputOptions(app, o.input);
  // Each call returns the shard option again, which is what lets the exclusions be chained.
  shardOption->excludes(overviewOption)->excludes(fidelityOption)->excludes(stageOption);
  auto* planOption =
      app.add_flag("--plan", o.planOnly, "print the job's plan as JSON (tiles, blocks, shards) and render nothing");
  // A plan renders nothing, so the options about reports, overview or progress would have no
  // effect and are refused. --shard is not in the list: with --plan it supplies the shard count.
  planOption->excludes(referenceOption)->excludes(csvOption)->excludes(overviewOption)->excludes(overviewSizeOption)
      ->excludes(overviewGridOption)->excludes(fidelityOption)->excludes(jsonOption)->excludes(progressOption)
      ->excludes(stageOption);
  app.add_option("--shards", o.planShards, "the shard count N the plan shows")->check(CLI::Range(1, 1000000))
      ->capture_default_str()->needs(planOption);
}

// The run's job from the options: what the desktop's job has too (through
// MakeTileJob), and what only the command line asks for.
Error JobOf(const TilesOptions& o, TileJob& job) {
  // The output path as the desktop's save dialog gives it: ".bmp" appended
  // to a name without extension.
  std::string output = o.output;
  // "plates/sieve" becomes "plates/sieve.bmp", while a name that has an extension stays as it is.
  // It is needed because the folder name comes from cutting four characters off the end, which
  // would otherwise take part of the name itself.
  if (FileExtOf(output).empty()) output += ".bmp";
  // Has to come first: the values below are written over the job it made, so the command line has
  // the last word. On an error the job is left half filled, and the caller must not run it.
  if (Error e = MakeTileJob(o.circles, o.settings, output, job)) return e;
  job.nJobs = o.jobs;
  job.nMemoryCap = static_cast<std::size_t>(o.maxMemoryMb * (1 << 20));
  job.walk = o.reference ? WalkKind::Reference : WalkKind::Fast;
  job.sManifestCsv = o.manifestCsv;
  job.sOverviewPath = o.overview;
  job.nOverviewSize = o.overviewSize;
  job.bOverviewGrid = o.overviewGrid;
  // There is no separate switch for the measurement; giving a path for its table turns it on.
  job.bFidelity = !o.fidelity.empty();
  job.sFidelityCsv = o.fidelity;
  job.nShard = o.shardK;
  job.nShards = o.shardN;
  TileFormatNamed(o.format, job.format);
  PixelRuleNamed(o.pixelRule, job.settings.pixelRule);
  // Set before the next line, which reads it back so that the input and the output use the same
  // layout unit.
  job.dLayoutUnitUm = MicrometresIn(o.layoutUnit);
  job.input = o.input.Options(job.dLayoutUnitUm);
  job.sStageCsv = o.stage.csv;
  job.stage = o.stage.Options();
  return {};
}

// What the run did: its errors and notes on stderr, the JSON summary on
// stdout when asked, the summary line unless quiet. False when stdout failed.
bool PrintRunSummary(const TilesOptions& o, const TileJob& job, const RunReport& r, double elapsed) {
  if (r.error) std::fprintf(stderr, "halvex-tiles: %s\n", ErrorText(r.error, Language::English).c_str());
  // Printed from two failures on. A single failed tile gets no count of its own here.
  if (r.nTilesFailed > 1) std::fprintf(stderr, "halvex-tiles: %lld tiles could not be written\n", r.nTilesFailed);
  // The first report error is compared by address, so a later one with the same code and path is
  // still printed.
  for (const Error& e : r.reportErrors) {
    // The first may be the run's error, told above.
    if (&e == &r.reportErrors.front() && e.code == r.error.code && e.sPath == r.error.sPath) continue;
    std::fprintf(stderr, "halvex-tiles: %s\n", ErrorText(e, Language::English).c_str());
  }
  const FidelitySummary& f = r.fidelity;
  if (!o.quiet && r.bFidelity) {
    std::fprintf(stderr,
                 "halvex-tiles: fidelity of %lld discs: area error min %s, median %s, 99th percentile %s, max %s; "
                 "%lld with no pixel; %lld touch or overlap a neighbour; centroids within %.3f px\n",
                 f.nDiscs, Percent(f.dAreaErrorMin).c_str(), Percent(f.dAreaErrorMedian).c_str(),
                 Percent(f.dAreaErrorP99).c_str(), Percent(f.dAreaErrorMax).c_str(), f.nNoPixel, f.nMerged,
                 f.dMaxCentroidOffset);
  }
  // Skipped lines do not make the run fail, so this is a note that quiet suppresses. The JSON
  // carries the count in any case.
  if (!o.quiet && r.skipped.nCount > 0) {
    std::fprintf(stderr, "halvex-tiles: %lld circle-list lines did not give three finite numbers and were skipped (lines %s)\n",
                 r.skipped.nCount, SkippedLineList(r.skipped).c_str());
  }
  if (!o.quiet && r.circleList.layout) {
    std::fprintf(stderr, "halvex-tiles: %s\n", LayoutSummaryText(*r.circleList.layout, r.circleList.sFormat).c_str());
  }
  if (o.json) {
    // Completed only when every tile was written and every report: the
    // exit status's 0. A failure's error is the run's, else the first
    // report's; a run that lost tiles names the tiles' error.
    CommandOutcome outcome = CommandOutcome::Failed;
    // Success is tested before the outcome, and what is neither a success nor an abort stays
    // Failed. A run that reached its end but lost a tile or a report is therefore told as failed.
    if (r.Succeeded()) {
      outcome = CommandOutcome::Completed;
    } else if (r.outcome == RunReport::Outcome::Aborted) {
      outcome = CommandOutcome::Aborted;
    }
    CommandFailure failure;
    // Without an error the failure stays empty, as it does for a completed run.
    if (r.error) {
      failure = FailureOf(r.error);
    } else if (!r.reportErrors.empty()) {
      failure = FailureOf(r.reportErrors.front());
    }
    nlohmann::ordered_json j = CommandJson(kTool, "run", outcome, failure);
    j["folder"] = job.sFolder;
    if (o.shardN > 0) j["shard"] = o.shard;
    j["tiles_total"] = r.nTilesTotal;
    j["tiles_written"] = r.nTilesWritten;
    j["tiles_blank"] = r.nTilesBlank;
    j["tiles_failed"] = r.nTilesFailed;
    j["tiles_replaced"] = r.nReplaced;
    j["stale_tiles_removed"] = r.nStaleRemoved;
    j["earlier_tiles_kept"] = r.keptEarlier.size();
    j["skipped_lines"] = r.skipped.nCount;
    j["skipped_line_numbers"] = r.skipped.firstLines;
    // The layout summary arrives as JSON text. Parsing it makes it a nested object in the output;
    // assigned directly it would be one long quoted string.
    if (r.circleList.layout) j["layout"] = nlohmann::ordered_json::parse(LayoutSummaryJson(*r.circleList.layout));
    j["elapsed_seconds"] = elapsed;
    if (r.bFidelity) {
      j["fidelity"] = {{"discs", f.nDiscs},
                       {"no_pixel", f.nNoPixel},
                       {"merged", f.nMerged},
                       {"area_error_min", f.dAreaErrorMin},
                       {"area_error_median", f.dAreaErrorMedian},
                       {"area_error_p99", f.dAreaErrorP99},
                       {"area_error_max", f.dAreaErrorMax},
                       {"max_centroid_offset_px", f.dMaxCentroidOffset}};
    }
    // Written before the summary line, so when stdout fails the line is not printed and the caller
    // ends with status 1.
    if (!PrintJson(j)) return false;
  }
  if (!o.quiet) {
    // A shard removes no tiles, so its line leaves out the removed and kept counts, and it names
    // its block count and the merge that has to follow.
    if (o.shardN > 0) {
      std::fprintf(stderr,
                   "halvex-tiles: shard %s %s: %zu blocks, %lld tiles written (%lld replacing earlier ones), %lld "
                   "blank, %lld failed of %lld; %lld circle-list lines skipped; %.2f s; folder %s (merge the shards "
                   "with `halvex-tiles merge`)\n",
                   o.shard.c_str(), OutcomeName(r.outcome), r.shardBlocks.size(), r.nTilesWritten, r.nReplaced,
                   r.nTilesBlank, r.nTilesFailed, r.nTilesTotal, r.skipped.nCount, elapsed, job.sFolder.c_str());
    } else {
      std::fprintf(stderr,
                   "halvex-tiles: %s: %lld tiles written (%lld replacing earlier ones), %lld blank, %lld failed of "
                   "%lld; %lld earlier tiles removed, %zu kept; %lld circle-list lines skipped; %.2f s; folder %s\n",
                   OutcomeName(r.outcome), r.nTilesWritten, r.nReplaced, r.nTilesBlank, r.nTilesFailed, r.nTilesTotal,
                   r.nStaleRemoved, r.keptEarlier.size(), r.skipped.nCount, elapsed, job.sFolder.c_str());
    }
  }
  return true;
}

}  // namespace

int RunTilesCommand(int argc, char** argv, const TilesCommandHooks& hooks) {
  // Past a file size limit (ulimit -f) a write then fails with EFBIG, which
  // every command tells (a run as a full disk), instead of the process being
  // killed with its temporary files left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // The command word is looked for only in first place, so a file called "verify" can still be
  // given later on the line. Passing argv + 1 puts the word where the parser expects the program
  // name, which it skips.
  if (argc > 1 && std::string(argv[1]) == "verify") return RunVerifyCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "merge") return RunMergeCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "prepare") return RunPrepareCommand(argc - 1, argv + 1);
  CLI::App app{
      "Paints the discs of a circle list (\"x y r\" per line) white on black at the scale of an\n"
      "output settings file and writes the layout as numbered, overlapping 1-bit tiles (BMP, or\n"
      "PNG or Group 4 TIFF with --format)\n"
      "into the folder OUTPUT less its last four characters (\".bmp\" is appended to an\n"
      "OUTPUT without extension), with a manifest of the run (halvex-run.json) beside them.\n"
      "CIRCLES (or SETTINGS) may be - for standard input.\n"
      "`halvex-tiles verify FOLDER` checks such a folder later (see `halvex-tiles verify --help`).\n"
      "With --shard K/N only shard K of N renders (on any machine, into the same folder);\n"
      "`halvex-tiles merge FOLDER` then makes one run of them (see `halvex-tiles merge --help`).\n"
      "`halvex-tiles prepare CIRCLES SETTINGS STORE` sorts a list into a disc store, which a run, a\n"
      "shard or --plan then takes in place of CIRCLES, reading each render block's discs as it\n"
      "paints it (see `halvex-tiles prepare --help`).",
      "halvex-tiles"};
  TilesOptions o;
  DeclareTilesOptions(app, o);
  // --plan's output is JSON, with --json or without.
  const char* command = Names(argc, argv, "--plan") ? "plan" : "run";
  const bool json = Names(argc, argv, "--json") || Names(argc, argv, "--plan");
  if (const int status = Parse(app, argc, argv, command, json); status >= 0) return status;
  // Standard input can be read through only once, so it cannot supply both files. This is tested
  // while both still read "-".
  if (o.circles == "-" && o.settings == "-") {
    const char* text = "CIRCLES and SETTINGS cannot both be - (standard input)";
    std::fprintf(stderr, "halvex-tiles: %s\n", text);
    if (json) PrintJson(CommandJson(kTool, command, CommandOutcome::Failed, UsageFailure(text)));
    return 2;
  }
  o.circles = InputPath(o.circles);
  o.settings = InputPath(o.settings);
  if (const std::string unused = UnusedInputOptionText(o.circles, o.input.Options(1)); !unused.empty()) {
    std::fprintf(stderr, "halvex-tiles: %s\n", unused.c_str());
    if (json) PrintJson(CommandJson(kTool, command, CommandOutcome::Failed, UsageFailure(unused)));
    return 2;
  }
  // The option's check has already accepted this text, so the result needs no test and both
  // numbers are set.
  if (!o.shard.empty()) ParseShard(o.shard, o.shardK, o.shardN);

  TileJob job;
  // A refusal is kept and not returned at once, because a plan and a run report it in different
  // forms.
  const Error refused = JobOf(o, job);
  if (o.planOnly) {
    if (refused) return PlanFailed(refused);
    // With --shard 2/8 the plan is made for 8 shards; the K has no influence on it. Otherwise
    // --shards decides, which is 1 by default.
    return PrintPlan(job, o.shardN > 0 ? o.shardN : o.planShards);
  }

  // A bar on a terminal; off one (a log, a job's output) nothing unless asked.
  ProgressMode mode = ProgressMode::None;
  // A terminal gets the bar even when --progress is given. The lines are for a stderr that is
  // redirected, and only on request.
  if (!o.quiet && ::isatty(STDERR_FILENO) == 1) {
    mode = ProgressMode::Bar;
  } else if (o.progressLines) {
    mode = ProgressMode::Lines;
  }
  // The clock starts when this object is made, so the elapsed time covers the run but not the
  // parsing and the making of the job.
  ConsoleProgress progress(stderr, mode);
  progress.SetQuiet(o.quiet);
  // A count of 0 means the process never stops itself.
  progress.StopSelfAfter(hooks.nStopAfterTiles);
  // Comes before RunTiles, so that a signal during the run is seen by ShouldStop and the run can
  // end in order.
  InstallStopSignals();
  SetSyncEnabled(!o.noSync);

  RunReport r;
  // A refused job is given the form of a failed report, so that it goes through the same summary,
  // JSON and exit status as a run that failed.
  if (refused) {
    r.outcome = RunReport::Outcome::Failed;
    r.error = refused;
  } else {
    r = RunTiles(job, progress);
  }
  // Ends an open bar line with the final counts; the summary would otherwise continue on it.
  progress.Finish();
  if (!PrintRunSummary(o, job, r, progress.Elapsed())) return 1;
  // Both conditions count: a signal that came too late to stop the run leaves its normal status,
  // and an abort without a signal is an ordinary failure with status 1.
  if (r.outcome == RunReport::Outcome::Aborted && StopSignalArrived()) return 130;
  return r.Succeeded() ? 0 : 1;
}

int TilesMain(int argc, char** argv, const TilesCommandHooks& hooks) {
  EnsureStandardDescriptors();
  // The outermost guard: an exception that got past main would end the process without an error
  // message or a chosen status. The error is worked out inside the handler, while the exception is
  // still current. This path writes no JSON, even when --json was given.
  try {
    return RunTilesCommand(argc, argv, hooks);
  } catch (...) {
    const Error e = ErrorOfCurrentException();
    std::fprintf(stderr, "halvex-tiles: %s\n", ErrorText(e, Language::English).c_str());
    return 1;
  }
}

}  // namespace halvex
