#include "sieve/sievecommand.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "layout/disclist.h"
#include "layout/discsource.h"
#include "layout/layoutwriter.h"
#include "output/commandjson.h"
#include "output/discstore.h"
#include "output/outputpaths.h"
#include "output/manifest.h"
#include "messages/messages.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "platform/textformat.h"
#include "platform/workers.h"
#include "sieve/design.h"
#include "sieve/focus.h"
#include "sieve/tileaperture.h"

namespace halvex {

namespace {

using sieve::Pinhole;

// "-" names standard output as the designer's circle list, and standard
// input as the list or the fidelity report that check reads.
const std::string kStandard = "-";
constexpr double kMiB = 1 << 20;
constexpr double kDefaultMemoryMiB = 2048;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The share of long work done and the time left at the pace so far, on
// stderr when it is a terminal ("designing:  42 %, about 1:05 left",
// rewritten in place) and cleared at the end; nothing otherwise, so
// logs and pipes see only the results. An observer, when given, hears it
// too, terminal or not.
class StderrProgress {
 public:
  StderrProgress(const char* what, bool quiet, sieve::Progress observer)
      : what_(what), on_(!quiet && ::isatty(STDERR_FILENO) == 1), observer_(std::move(observer)) {}
  StderrProgress(const StderrProgress&) = delete;
  StderrProgress& operator=(const StderrProgress&) = delete;
  ~StderrProgress() { Clear(); }

  sieve::Progress Callback() {
    if (!on_ && !observer_) return {};
    return [this](double done) {
      if (observer_) observer_(done);
      if (!on_) return;
      const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100);
      if (percent == shown_) return;
      shown_ = percent;
      std::fprintf(stderr, "\r%s: %3d %%, about %s left ", what_, percent, TimeLeftText(Seconds(start_), done).c_str());
      std::fflush(stderr);
    };
  }
  // The same for a part of the work, from `from` over `span` of the whole.
  sieve::Progress Part(double from, double span) {
    sieve::Progress all = Callback();
    if (!all) return {};
    return [all, from, span](double done) { all(from + span * done); };
  }
  // A step that tells no share: its name alone, until Clear.
  void Step(const char* what) {
    if (!on_) return;
    Clear();
    what_ = what;
    shown_ = 0;
    std::fprintf(stderr, "\r%s ...", what_);
    std::fflush(stderr);
  }
  void Clear() {
    if (shown_ < 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::strlen(what_)) + 28, "");
    std::fflush(stderr);
    shown_ = -1;
  }

 private:
  const char* what_;
  bool on_;
  sieve::Progress observer_;
  int shown_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Writes the text to standard output after what stdio holds for it, through
// the descriptor, resuming after a signal (a stop that arrives while a
// reader is slow lets the write finish). False, errno set, when it fails.
bool WriteStandardOutput(const std::string& text) {
  if (std::fflush(stdout) != 0) return false;
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The first failure of a write to standard output in this run, or 0.
int g_standardOutputError = 0;

// The text where the summary goes: standard output (its failure kept for
// StandardOutputWritten) or standard error.
void Tell(std::FILE* where, const std::string& text) {
  if (where != stdout) {
    std::fputs(text.c_str(), where);
  } else if (!WriteStandardOutput(text) && g_standardOutputError == 0) {
    g_standardOutputError = errno ? errno : EIO;
  }
}

bool StopAsked() { return StopSignalArrived(); }

std::string Message(const Error& e) {
  if (e.code == ErrorCode::NoMemory) {
    return "out of memory: the machine could not give what the memory bound allows (lower --max-memory to what it "
           "has free)";
  }
  return ErrorText(e, Language::English);
}

// The exit status of a failure: 2 for options that cannot make a sieve,
// 130 for a stop that was asked, 1 for the rest.
int StatusOf(const Error& e) {
  switch (e.code) {
    case ErrorCode::SieveParamsInvalid: return 2;
    case ErrorCode::WorkStopped:
    case ErrorCode::CircleListStopped: return 130;
    default: return 1;
  }
}

constexpr const char* kTool = "halvex-sieve";

// Where a command's JSON goes, when it was asked for: `command` is
// "design" or "check".
struct JsonOut {
  bool bJson = false;
  std::FILE* where = stdout;
  const char* command = "";
};

// The outcome of an exit status: 0 completed, 130 aborted, else failed.
CommandOutcome OutcomeOfStatus(int status) {
  return status == 0 ? CommandOutcome::Completed : status == 130 ? CommandOutcome::Aborted : CommandOutcome::Failed;
}

// Tells a failure on stderr (`text`, or the error's sentence) and, with
// --json, as the failed command where the summary goes; returns its status.
int Fail(const Error& e, const JsonOut& out, std::string text = {}) {
  if (text.empty()) text = Message(e);
  std::fprintf(stderr, "halvex-sieve: %s\n", text.c_str());
  const int status = StatusOf(e);
  if (out.bJson) {
    Tell(out.where, CommandJsonText(CommandJson(kTool, out.command, OutcomeOfStatus(status), FailureOf(e, text))));
  }
  return status;
}

// Whether everything written to standard output got there: flushed and
// checked at the end, so that a full disk or a closed pipe is a failure
// (told on stderr) and not a success.
bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = g_standardOutputError ? g_standardOutputError : errno;
  if (flushed && !std::ferror(stdout) && g_standardOutputError == 0) return true;
  std::fprintf(stderr, "halvex-sieve: cannot write to standard output: %s\n",
               error ? std::strerror(error) : "a write failed");
  return false;
}

Error WriteText(const std::string& path, const std::string& text) {
  return WriteReportFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A number that is finite and lies within [lo, hi], or (lo, hi] when
// `aboveLo`. CLI11's own PositiveNumber and Range let NaN through.
CLI::Validator Number(double lo, bool aboveLo, double hi, const std::string& must) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        const bool ok = end != text.c_str() && *end == '\0' && std::isfinite(v) && (aboveLo ? v > lo : v >= lo) &&
                        v <= hi;
        return ok ? std::string() : must + ", not \"" + text + "\"";
      },
      "NUMBER");
}
const double kHuge = std::numeric_limits<double>::max();
const CLI::Validator kLength = Number(0, true, kHuge, "must be a positive, finite length in um");
const CLI::Validator kSize = Number(0, false, kHuge, "must be a finite number, 0 or more");
const CLI::Validator kMemoryMiB = Number(16, false, 1 << 20, "must be a number of MiB from 16 to 1048576 (1 TiB)");
// A file to write: "-" (standard output) is not one.
const CLI::Validator kFileToWrite(
    [](std::string& text) -> std::string {
      return text == kStandard ? "names a file to write or replace: it cannot be - (standard output)"
                               : std::string();
    },
    "FILE");
// A file to read, or "-" for standard input.
const CLI::Validator kFileOrStandardInput(
    [](std::string& text) -> std::string {
      if (text == kStandard) return {};
      struct stat st {};
      if (::stat(text.c_str(), &st) != 0) return "names no file: " + text;
      if (S_ISDIR(st.st_mode)) return "names a folder, not a file: " + text;
      return {};
    },
    "FILE or -");

// --- design -----------------------------------------------------------------

struct DesignJob {
  sieve::DesignParams params;
  std::string sCircles, sSettings;
  std::string sStore;  // also the list sorted into a disc store for the settings
  double dPixel = 0.5, dBorder = 10, dMinDiameterPx = 0, dMinGapPx = 0;
  int nTile = 1000, nMargin = 8, nBlockX = 4, nBlockY = 3;
  double dMaxMemoryMiB = kDefaultMemoryMiB;
  bool bJson = false, bQuiet = false;
  std::string sFormat = "text";  // text, csv, dxf, gds or oasis
  int nGdsVertices = 64;         // vertices of a circle's GDSII polygon
};

// Where the designed list goes as its zones are placed: its file, written
// under a temporary name and renamed into place once the design is whole;
// or, for standard output, an unlinked scratch file copied out at the end.
// Either way a design that fails or stops leaves nothing written.
class ListWriter {
 public:
  ~ListWriter() {
    if (scratch_ >= 0) ::close(scratch_);
  }
  Error Open(const std::string& name) {
    if (name != kStandard) return file_.Open(AT_FDCWD, name, ErrorCode::ReportWriteFailed, true);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-sieve-XXXXXX";
    scratch_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (scratch_ < 0) return SystemError(ErrorCode::ReportWriteFailed, path, errno);
    ::unlink(path.c_str());
    scratchPath_ = path;
    return {};
  }
  Error Write(std::string_view text) {
    if (scratch_ < 0) return file_.Write(text);
    while (!text.empty()) {
      const ssize_t n = ::write(scratch_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SystemError(ErrorCode::ReportWriteFailed, scratchPath_, n < 0 ? errno : EIO);
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // The file into place.
  Error Commit() { return scratch_ < 0 ? file_.Commit() : Error{}; }
  // A path the written list can be read again by (the scratch file's
  // descriptor, for standard output).
  std::string ReadablePath(const std::string& name) const {
    return scratch_ < 0 ? name : "/proc/self/fd/" + std::to_string(scratch_);
  }
  // The scratch file's text to standard output; false, errno set, when a
  // read or write fails.
  bool CopyToStandardOutput() {
    std::string chunk(std::size_t{1} << 20, '\0');
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(scratch_, chunk.data(), chunk.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (!WriteStandardOutput(chunk.substr(0, static_cast<std::size_t>(n)))) return false;
      at += n;
    }
  }

 private:
  ReplacingFile file_;
  int scratch_ = -1;
  std::string scratchPath_;
};

// Bins of the table the designer's focal spot is worked out from: 64 MiB,
// a sieve of about 500000 zones, and no more than a quarter of the memory
// bound.
constexpr std::size_t kSpotTableBins = std::size_t{8} << 20;

// What the summary tells of the pinholes, gathered as the zones pass.
struct PinholeFigures {
  long long nCount = 0;
  double dSmallest = 0, dLargest = 0, dOpen = 0;
  double dReach = 0;  // how far from the centre a pinhole reaches
  void Add(const std::vector<Pinhole>& holes) {
    for (const Pinhole& h : holes) {
      dSmallest = nCount++ == 0 ? h.d : std::min(dSmallest, h.d);
      dLargest = std::max(dLargest, h.d);
      dOpen += std::numbers::pi * h.d * h.d / 4;
      if (h.d > 0) dReach = std::max(dReach, EdgeFromAxis(h));
    }
  }
};

// Designs zone by zone, each zone's pinholes checked against their
// neighbours and their text written to the list as they come (memory is
// that of a few zones, whatever the sieve); then the settings, the list on
// standard output, the disc store when asked, and the summary. A failure or
// a stop before the list is in place writes nothing; a stop after lets the
// writes finish.
int Design(const DesignJob& job, const sieve::Progress& observer) {
  const bool listOut = job.sCircles == kStandard;
  std::FILE* summary = listOut ? stderr : stdout;
  const JsonOut jsonOut{job.bJson, summary, "design"};
  // Each file the design writes is its own: one would replace the other.
  if (Error e = CheckOutputPaths({}, {{"CIRCLES", listOut ? std::string() : job.sCircles},
                                      {"SETTINGS", job.sSettings},
                                      {"--store", job.sStore}})) {
    return Fail(e, jsonOut);
  }
  sieve::DesignParams params = job.params;
  params.dMinDiameter = std::max(params.dMinDiameter, job.dMinDiameterPx * job.dPixel);
  params.dMinGap = std::max(params.dMinGap, job.dMinGapPx * job.dPixel);
  const auto start = std::chrono::steady_clock::now();
  sieve::Sieve s;
  sieve::DesignLimits limits;
  limits.nMaxBytes = static_cast<std::size_t>(job.dMaxMemoryMiB * kMiB);
  limits.shouldStop = StopAsked;
  ListWriter list;
  if (Error e = list.Open(job.sCircles)) return Fail(e, jsonOut);
  PinholeFigures holes;
  // The pinholes' open area over u, zone by zone, for the focal spot of the
  // pinholes placed (as check finds it); left out past spotBins.
  sieve::ApertureTable spotTable;
  spotTable.dStep = sieve::TableStep(params.dWavelength, {params.dFocal});
  bool spotTabled = true;
  const std::size_t spotBins = std::min(kSpotTableBins, limits.nMaxBytes / 4 / sizeof(double));
  // A layout format's encoder; the text list and the CSV table are the
  // list's own lines.
  std::unique_ptr<LayoutEncoder> encoder;
  if (job.sFormat == "gds") encoder = GdsiiEncoder(job.nGdsVertices);
  if (job.sFormat == "oasis") encoder = OasisEncoder();
  if (job.sFormat == "dxf") encoder = DxfEncoder();
  Error began = encoder ? list.Write(encoder->Begin()) : job.sFormat == "csv" ? list.Write("x_um,y_um,r_um\n") : Error{};
  if (began) return Fail(began, jsonOut);
  StderrProgress shown("designing", job.bQuiet, observer);
  std::vector<DiscUm> discs;
  std::string bytes;
  const Error designed = sieve::DesignByZones(
      params, s,
      [&](const sieve::ZoneReport&, const std::vector<Pinhole>& zone) {
        holes.Add(zone);
        if (spotTabled) {
          spotTabled = sieve::AddPinholes(zone, spotTable, spotBins);
          if (!spotTabled) std::vector<double>().swap(spotTable.area);
        }
        std::string text = sieve::CircleListText(zone);
        if (!encoder) {
          if (job.sFormat == "csv") std::replace(text.begin(), text.end(), ' ', ',');
          return list.Write(text);
        }
        // The numbers the text list would hold (1 nm centres, 0.1 nm
        // radii), read back from it, so every format holds the same discs.
        discs.clear();
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at < end) {
          DiscUm d;
          for (double* v : {&d.x, &d.y, &d.r}) {
            const auto read = std::from_chars(at, end, *v);
            if (read.ec != std::errc() || read.ptr == end || (*read.ptr != ' ' && *read.ptr != '\n')) {
              return Error::LayoutUnwritable(job.sCircles, "a pinhole's line cannot be read back");
            }
            at = read.ptr + 1;
          }
          discs.push_back(d);
        }
        bytes.clear();
        if (Error e = encoder->Discs(discs.data(), discs.size(), bytes)) {
          e.sPath = job.sCircles;
          return e;
        }
        return list.Write(bytes);
      },
      shown.Callback(), limits);
  shown.Clear();
  if (designed) {
    const int status = Fail(designed, jsonOut);
    if (designed.code == ErrorCode::PinholesTooClose) {
      std::fprintf(stderr, "halvex-sieve: nothing was written (--keep-failed writes such a design all the same)\n");
    }
    return status;
  }
  if (encoder) {
    if (Error e = list.Write(encoder->End())) return Fail(e, jsonOut);
  }
  if (StopAsked()) return Fail(SystemError(ErrorCode::WorkStopped, {}, 0), jsonOut);
  const double seconds = Seconds(start);

  const double reach = std::max(s.dOuterRadius, holes.dReach);
  const std::string settings =
      sieve::SettingsText(reach, job.dPixel, job.nTile, job.nMargin, job.nBlockX, job.nBlockY, job.dBorder);
  if (Error e = list.Commit()) return Fail(e, jsonOut);
  if (Error e = WriteText(job.sSettings, settings)) {
    if (!listOut) std::fprintf(stderr, "halvex-sieve: the circle list %s was written, the settings not\n",
                               job.sCircles.c_str());
    return Fail(e, jsonOut);
  }
  if (listOut && !list.CopyToStandardOutput()) {
    std::fprintf(stderr, "halvex-sieve: cannot write to standard output: %s (the settings %s were written)\n",
                 std::strerror(errno), job.sSettings.c_str());
    return 1;
  }
  if (StopAsked()) std::fprintf(stderr, "halvex-sieve: a stop arrived while the files were written; they are whole\n");

  // The store, from the list as written: the discs halvex-tiles reads, as
  // its parser reads them.
  StoreReport stored;
  if (!job.sStore.empty()) {
    shown.Step("sorting the list into the disc store");
    OutputSettings tiling;
    SettingsText tilingText;
    Error e = LoadOutputSettings(job.sSettings, tiling, &tilingText);
    if (!e) {
      InputOptions read;
      InputFormatNamed(job.sFormat, read.format);
      const std::unique_ptr<DiscSource> source = OpenDiscSource(list.ReadablePath(job.sCircles), read);
      e = MakeDiscStore(*source, tiling, tilingText, job.sStore, limits.nMaxBytes, stored);
    }
    shown.Clear();
    if (e) {
      std::fprintf(stderr, "halvex-sieve: the circle list and the settings were written, the disc store not\n");
      return Fail(e, jsonOut);
    }
  }

  const double smallest = holes.dSmallest, largest = holes.dLargest, open = holes.dOpen;
  const double pixel = job.dPixel;
  const double aperture = std::numbers::pi * s.dOuterRadius * s.dOuterRadius;
  const double outer = 2 * s.dOuterRadius;
  const sieve::ApertureFigures figures = sieve::FiguresOfReach(holes.dReach, params.dWavelength, params.dFocal);
  // The focal spot of the pinholes placed, as check works it out: the
  // profile across the focal plane at the peak within a depth of focus of f.
  sieve::FocusFigures spot;
  if (spotTabled) {
    shown.Step("the focal spot");
    sieve::FocusOptions options;
    options.nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    options.shouldStop = StopAsked;
    const double f = params.dFocal, dof = figures.dDepthOfFocus;
    if (Error e = sieve::FocusFiguresOf(spotTable, params.dWavelength, std::max(f - dof, f / 2), f + dof, 33, options,
                                        spot)) {
      spot = sieve::FocusFigures{};
    }
    shown.Clear();
  }
  std::vector<double>().swap(spotTable.area);
  const bool spotKnown = spot.spot.dDarkRing > 0;
  const double side = std::ceil(2 * std::ceil(reach + job.dBorder) / pixel);
  std::vector<int> dropped, clamped;
  // Zones that got fewer pinholes than they asked for: the gap (or, at
  // random, the draws) left no room for the rest.
  std::vector<const sieve::ZoneReport*> short_;
  for (const sieve::ZoneReport& z : s.zones) {
    if (z.bDropped) dropped.push_back(z.n);
    if (z.bClamped) clamped.push_back(z.n);
    if (!z.bDropped && z.nPinholes < z.nAsked) short_.push_back(&z);
  }
  const char* central = s.central == sieve::Central::Clamped ? "clamped"
                        : s.central == sieve::Central::Kept  ? "kept"
                                                             : "none";
  const bool leastFound = std::isfinite(s.dLeastGap);
  auto zoneSpan = [&](const std::vector<int>& v) {
    if (v.empty()) return std::string("none");
    const double r0 = sieve::ZoneRadius(v.front() - 1, params.dWavelength, params.dFocal);
    const double r1 = sieve::ZoneRadius(v.back(), params.dWavelength, params.dFocal);
    char text[128];
    std::snprintf(text, sizeof text, "%zu (zones %d to %d, radius %.1f to %.1f um)", v.size(), v.front(), v.back(), r0,
                  r1);
    return std::string(text);
  };
  if (job.bJson) {
    // A design written as --keep-failed asks fails all the same (exit status 1).
    nlohmann::ordered_json j =
        s.bGapFailed ? CommandJson(kTool, "design", CommandOutcome::Failed,
                                   FailureOf(Error::PinholesTooClose(s.nCloseFirst, s.nCloseSecond, params.dMinGap,
                                                                     s.dLeastGap)))
                     : CommandJson(kTool, "design", CommandOutcome::Completed);
    AppendFields(j, {{"zones", s.nZones},
                        {"pinholes", holes.nCount},
                        {"outer_diameter_um", outer},
                        {"aperture_diameter_um", figures.dDiameter},
                        {"smallest_diameter_um", smallest},
                        {"largest_diameter_um", largest},
                        {"smallest_diameter_px", smallest / pixel},
                        {"largest_diameter_px", largest / pixel},
                        {"open_area_fraction", aperture > 0 ? open / aperture : 0},
                        {"focal_spot_um", spotKnown ? spot.spot.dDarkRing : figures.dFocalSpot},
                        {"focal_spot_from", spotKnown ? "field" : "airy"},
                        {"focal_spot_fwhm_um", spotKnown ? nlohmann::ordered_json(spot.spot.dFwhm) : nlohmann::ordered_json(nullptr)},
                        {"airy_radius_um", figures.dFocalSpot},
                        {"depth_of_focus_um", figures.dDepthOfFocus},
                        {"zones_to_edge", figures.dZones},
                        {"bandwidth", figures.dBandwidth},
                        {"raster_px", side * side},
                        {"zones_dropped", dropped},
                        {"zones_clamped", clamped},
                        {"random_draws_refused", s.nRejected},
                        {"central_pinhole", central},
                        {"central_pinhole_diameter_um", s.dCentralDiameter},
                        {"gap_check", s.bGapFailed ? "failed" : "passed"},
                        {"min_gap_um", params.dMinGap},
                        {"least_gap_um", leastFound ? nlohmann::ordered_json(s.dLeastGap) : nlohmann::ordered_json(nullptr)},
                        {"pinholes_too_close", s.bGapFailed},
                        {"elapsed_seconds", seconds}});
    nlohmann::ordered_json fewer = nlohmann::ordered_json::array();
    for (const sieve::ZoneReport* z : short_) {
      fewer.push_back({{"zone", z->n}, {"asked", z->nAsked}, {"placed", z->nPinholes}});
    }
    j["zones_with_fewer_pinholes"] = std::move(fewer);
    if (s.bGapFailed) j["too_close_pair"] = {s.nCloseFirst, s.nCloseSecond};
    if (!job.sStore.empty()) {
      j["disc_store"] = {{"path", job.sStore}, {"entries", stored.header.nEntries}, {"bytes", stored.nBytesWritten}};
    }
    Tell(summary, CommandJsonText(j));
  } else {
    std::string text;
    AppendFormat(text, "zones: %d (outer diameter %.1f um)\npinholes: %lld\n", s.nZones, outer, holes.nCount);
    AppendFormat(text, "diameter: %.3f to %.3f um (%.1f to %.1f px at %g um a pixel)\n", smallest, largest,
            smallest / pixel, largest / pixel, pixel);
    AppendFormat(text, "open area: %.1f %% of the aperture\n", aperture > 0 ? 100 * open / aperture : 0);
    AppendFormat(text,
            "aperture: D = %.1f um across the outermost pinholes; depth of focus %.3g um (2 lambda (f / D)^2); "
            "bandwidth about 1/N = %.3g (N = %.1f zones to the outermost edge)\n",
            figures.dDiameter, figures.dDepthOfFocus, figures.dBandwidth, figures.dZones);
    if (spotKnown) {
      AppendFormat(text,
                   "focal spot: first dark ring at %.2f um, FWHM %.2f um (the pinholes' field across the focal plane, "
                   "as check gives it; 1.22 lambda f / D would say %.2f um)\n",
                   spot.spot.dDarkRing, spot.spot.dFwhm, figures.dFocalSpot);
    } else {
      AppendFormat(text, "focal spot: about %.2f um (1.22 lambda f / D)\n", figures.dFocalSpot);
    }
    AppendFormat(text, "raster: %.0f x %.0f px (%.3g pixels)\n", side, side, side * side);
    AppendFormat(text, "zones below the smallest diameter: dropped %s; made the smallest size %s\n",
            zoneSpan(dropped).c_str(), zoneSpan(clamped).c_str());
    if (params.placement == sieve::Placement::Random) {
      AppendFormat(text, "random draws refused for the gap or their zone: %lld\n", s.nRejected);
    }
    if (s.central == sieve::Central::None) {
      text += "central pinhole: none\n";
    } else {
      AppendFormat(text, "central pinhole: %s, %.4f um across%s\n", central, s.dCentralDiameter,
                   s.central == sieve::Central::Clamped ? " (zone 1, narrower than --ratio asks)" : "");
    }
    if (short_.empty()) {
      text += "zones with fewer pinholes than asked: none\n";
    } else {
      AppendFormat(text, "zones with fewer pinholes than asked: %zu (", short_.size());
      constexpr std::size_t kShown = 20;
      for (std::size_t k = 0; k < short_.size() && k < kShown; ++k) {
        AppendFormat(text, "%szone %d: %lld of %lld", k ? ", " : "", short_[k]->n, short_[k]->nPinholes,
                     short_[k]->nAsked);
      }
      if (short_.size() > kShown) AppendFormat(text, ", and %zu more", short_.size() - kShown);
      text += ")\n";
    }
    std::string least = leastFound ? Format("%.4f um", s.dLeastGap) : std::string("none within a diameter");
    if (s.bGapFailed) {
      AppendFormat(text,
                   "gap check: FAILED: pinholes %lld and %lld come closer than the gap of %g um (least gap %s); "
                   "written as --keep-failed asks\n",
                   s.nCloseFirst, s.nCloseSecond, params.dMinGap, least.c_str());
    } else {
      AppendFormat(text, "gap check: passed (least gap %s, asked %g um)\n", least.c_str(), params.dMinGap);
    }
    if (!job.sStore.empty()) {
      AppendFormat(text, "disc store: %s (%lld entries over %d x %d render blocks, %lld bytes)\n", job.sStore.c_str(),
                   stored.header.nEntries, stored.header.nBlocksX, stored.header.nBlocksY, stored.nBytesWritten);
    }
    AppendFormat(text, "designed in %.2f s\n", seconds);
    Tell(summary, text);
  }
  if (!StandardOutputWritten()) {
    std::fprintf(stderr, "halvex-sieve: the list and the settings were written, the summary not\n");
    return 1;
  }
  if (s.bGapFailed) {
    std::fprintf(stderr,
                 "halvex-sieve: the design fails its gap check: pinholes %lld and %lld come closer than %g um; "
                 "written as --keep-failed asks\n",
                 s.nCloseFirst, s.nCloseSecond, params.dMinGap);
    return 1;
  }
  return 0;
}

// --- check ------------------------------------------------------------------

struct CheckJob {
  std::string sCircles, sPlot, sFidelity;
  std::string sTiles;  // a folder of halvex-tiles: the curve of its tiles, against the list's
  InputOptions input;  // how a layout file is read (in micrometres)
  double dWavelength = 0, dFocal = 0, dRange = 0;
  double dFociThreshold = 0.05;  // of the main peak: other foci at or above it warn
  int nPoints = 401;
  int nThreads = 1;
  double dMaxMemoryMiB = kDefaultMemoryMiB;
  bool bJson = false, bQuiet = false;
};

// The path to open for a name on the command line, and the name to tell.
std::string OpenPath(const std::string& name) { return name == kStandard ? "/dev/stdin" : name; }
std::string Shown(const std::string& name) { return name == kStandard ? "standard input" : name; }

// One line of a fidelity report, as read.
struct FidelityLine {
  long long nLine = 0;
  std::size_t nDisc = 0;  // from 0
  double dRadiusPx = 0, dPixels = 0, dDx = 0, dDy = 0;
};

Error Invalid(const std::string& path, long long line, std::string what) {
  return Error::FidelityReportInvalid(path, line, std::move(what));
}

// The fields of a report line: ten numbers, comma-separated, none left
// over; false when the line is not that.
bool Fields(const std::string& line, double (&v)[10]) {
  const char* at = line.c_str();
  for (int k = 0; k < 10; ++k) {
    char* end = nullptr;
    v[k] = std::strtod(at, &end);
    if (end == at || std::isspace(static_cast<unsigned char>(*at))) return false;
    if (*end != (k < 9 ? ',' : '\0')) return false;
    at = end + 1;
  }
  return true;
}

// The lines of the disc fidelity report of halvex-tiles for this list, each
// field checked: the disc an integer within the list and named once, every
// number finite, radius and pixel count not negative, the pixel count
// whole and no more than the disc's square holds, the centroid offset
// within the radius and a pixel. InputIsDevice, FidelityReportUnreadable or
// FidelityReportInvalid (naming the line) otherwise.
Error ReadFidelity(const std::string& name, std::size_t discs, std::vector<FidelityLine>& lines) {
  const std::string shown = Shown(name);
  CStdioFile file;
  if (!file.Open(OpenPath(name))) return SystemError(ErrorCode::FidelityReportUnreadable, shown, errno);
  if (file.IsDevice()) return SystemError(ErrorCode::InputIsDevice, shown, 0);
  // A report's lines are short; a longer one is no line of it.
  file.SetMaxLineBytes(4096);
  std::vector<bool> named(discs, false);
  std::string line;
  long long number = 0;
  while (file.ReadString(line)) {
    ++number;
    if (file.LastLineTooLong()) return Invalid(shown, number, "is longer than any line of a fidelity report");
    if (number == 1) {
      if (line.rfind("disc,", 0) != 0) return Invalid(shown, 1, "is not the header of a fidelity report (disc,...)");
      continue;
    }
    double v[10];
    if (!Fields(line, v)) return Invalid(shown, number, "does not give the ten numbers of a disc, comma-separated");
    for (const double x : v) {
      if (!std::isfinite(x)) return Invalid(shown, number, "holds a number that is not finite");
    }
    if (v[0] != std::floor(v[0]) || v[0] < 1 || v[0] > static_cast<double>(discs)) {
      return Invalid(shown, number, Format("names disc %.17g, and the list has discs 1 to %.0f", v[0],
                                            static_cast<double>(discs)));
    }
    FidelityLine f;
    f.nLine = number;
    f.nDisc = static_cast<std::size_t>(v[0]) - 1;
    f.dRadiusPx = v[3];
    f.dPixels = v[5];
    f.dDx = v[7];
    f.dDy = v[8];
    if (named[f.nDisc]) return Invalid(shown, number, Format("names disc %.0f again", v[0]));
    named[f.nDisc] = true;
    if (f.dRadiusPx < 0) return Invalid(shown, number, Format("gives a negative radius, %g px", f.dRadiusPx));
    const double square = (2 * f.dRadiusPx + 2) * (2 * f.dRadiusPx + 2);
    if (f.dPixels != std::floor(f.dPixels) || f.dPixels < 0 || f.dPixels > square) {
      return Invalid(shown, number,
                     Format("gives %g pixels to a disc of radius %g px", f.dPixels, f.dRadiusPx));
    }
    if (v[9] != 0 && v[9] != 1) return Invalid(shown, number, Format("gives %g for merged, which is 0 or 1", v[9]));
    if (std::fabs(f.dDx) > f.dRadiusPx + 1 || std::fabs(f.dDy) > f.dRadiusPx + 1) {
      return Invalid(shown, number,
                     Format("puts the drawn centre %g px from the ideal one, beyond a disc of radius %g px",
                             std::hypot(f.dDx, f.dDy), f.dRadiusPx));
    }
    lines.push_back(f);
  }
  if (file.ReadErrno()) return SystemError(ErrorCode::FidelityReportUnreadable, shown, file.ReadErrno());
  if (number == 0) return Invalid(shown, 0, "is empty");
  return {};
}

// The pinholes as the tiles draw them, from the fidelity report of
// halvex-tiles for this list: each placed disc becomes a disc of its pixels'
// area centred on their centroid; discs the report does not name are not in
// the tiles. One run draws every disc at one scale: the report's pixels per
// um are the median of its discs' (those at least half a pixel in radius, so
// that the 1e-4 px of the radii tell it), and every disc's radius must
// agree with it, so that a report of another list or run is refused and a
// forged line is named.
Error Rasterised(const std::string& name, const DiscList& list, const std::vector<long long>& pinholeOf,
                 std::vector<Pinhole>& pinholes) {
  const std::string shown = Shown(name);
  std::vector<FidelityLine> lines;
  lines.reserve(std::min<std::size_t>(list.Size(), 1 << 20));
  if (Error e = ReadFidelity(name, list.Size(), lines)) return e;
  if (lines.empty()) return Invalid(shown, 0, "names no disc");
  auto radiusOf = [&](const FidelityLine& f) { return std::fabs(static_cast<double>(list.r[f.nDisc])); };
  std::vector<std::pair<double, double>> scales;  // pixels a um, and the radius in pixels that gave it
  for (const FidelityLine& f : lines) {
    if (radiusOf(f) > 0 && f.dRadiusPx >= 0.5) scales.emplace_back(f.dRadiusPx / radiusOf(f), f.dRadiusPx);
  }
  // Where no disc is half a pixel in radius, the pinholes are not drawn as
  // discs, and the drawn areas could stand for pinholes of any size.
  if (scales.empty()) {
    return Invalid(shown, 0, "draws no pinhole half a pixel in radius: the tiles do not resolve them");
  }
  const auto middle = scales.begin() + static_cast<std::ptrdiff_t>(scales.size() / 2);
  std::nth_element(scales.begin(), middle, scales.end());
  const double scale = middle->first;
  const double precision = 5e-5 / middle->second + 1e-6;  // of the scale, relative
  std::vector<std::pair<double, double>>().swap(scales);
  std::vector<Pinhole> drawn(pinholes.size(), Pinhole{0, 0, 0});
  long long used = 0;
  for (const FidelityLine& f : lines) {
    const double r = std::fabs(static_cast<double>(list.r[f.nDisc]));
    // Radii are written to 1e-4 px.
    const double expected = r * scale;
    if (!(std::fabs(f.dRadiusPx - expected) <= 1e-4 + precision * expected)) {
      return Invalid(shown, f.nLine,
                     Format("gives its disc a radius of %g px, where the report's scale gives %g px", f.dRadiusPx,
                             expected));
    }
    const long long at = pinholeOf[f.nDisc];
    if (at < 0 || !(f.dRadiusPx > 0)) continue;
    Pinhole& p = drawn[static_cast<std::size_t>(at)];
    p.x = list.x[f.nDisc] + f.dDx / scale;
    p.y = list.y[f.nDisc] + f.dDy / scale;  // the report's y runs up, as the list's
    p.d = 2 * std::sqrt(f.dPixels / std::numbers::pi) / scale;
    ++used;
  }
  if (used == 0) return Invalid(shown, 0, "names no pinhole of this list");
  pinholes = std::move(drawn);
  return {};
}

// What --fidelity's figure is, told with it.
constexpr const char* kFidelityEstimate =
    "each drawn pinhole as a disc of its pixels' area at their centroid, not as the pixels' squares; it overstates "
    "what coarse pixels keep (by some 0.03 of the peak at 2 um for 40 zones at f = 5 mm), by more or less as the "
    "sieve's centre falls in a pixel";

// Bytes check holds for a disc of the list: the parsed disc, its pinhole
// and its index; with a fidelity report the drawn pinhole, its line and its
// scale too.
std::size_t CheckBytesPerDisc(bool fidelity) {
  return kBytesPerDisc + sizeof(Pinhole) + sizeof(long long) +
         (fidelity ? sizeof(Pinhole) + sizeof(FidelityLine) + 2 * sizeof(double) : 0);
}

// A pinhole of the list: finite numbers and some size.
enum class ListPinhole { Kept, NotFinite, NoSize };
ListPinhole PinholeOf(float x, float y, float r, Pinhole& p) {
  p = Pinhole{x, y, 2.0 * std::fabs(r)};
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.d)) return ListPinhole::NotFinite;
  return p.d == 0 ? ListPinhole::NoSize : ListPinhole::Kept;
}

// Pinholes read from a list file in chunks of this many.
constexpr std::size_t kPinholeChunk = std::size_t{1} << 20;

// The pinholes of a list file, read in pieces and never held: a first pass
// finds how many there are and how far they reach, and each pass of the sum
// reads the file again, handing the pinholes on a chunk at a time.
struct StreamedList {
  ListTally tally;
  std::size_t nPinholes = 0;
  long long nNotFinite = 0, nNoSize = 0;
  double dReach = 0;  // of every pinhole's edge from the axis
  sieve::PinholePass pass;
};

Error StreamList(const std::string& path, const InputOptions& input, StreamedList& out) {
  std::shared_ptr<DiscSource> source = OpenDiscSource(path, input);
  if (Error e = source->ForEachDisc(out.tally, [&out](float x, float y, float r) {
        Pinhole p;
        switch (PinholeOf(x, y, r, p)) {
          case ListPinhole::NotFinite: ++out.nNotFinite; break;
          case ListPinhole::NoSize: ++out.nNoSize; break;
          case ListPinhole::Kept:
            ++out.nPinholes;
            out.dReach = std::max(out.dReach, EdgeFromAxis(p));
            break;
        }
        return !StopAsked();
      })) {
    return e;
  }
  if (StopAsked()) return SystemError(ErrorCode::WorkStopped, {}, 0);
  const std::size_t most = std::min(kPinholeChunk, out.nPinholes);
  out.pass = [source, most](const sieve::PinholeVisit& visit) -> Error {
    std::vector<Pinhole> chunk;
    chunk.reserve(most);
    Error failed;
    ListTally again;
    Error read = source->ForEachDisc(again, [&](float x, float y, float r) {
      Pinhole p;
      if (PinholeOf(x, y, r, p) != ListPinhole::Kept) return true;
      chunk.push_back(p);
      if (chunk.size() < most) return true;
      failed = visit(chunk);
      chunk.clear();
      return !failed;
    });
    if (read) return read;
    if (!failed && !chunk.empty()) failed = visit(chunk);
    return failed;
  };
  return {};
}

// The run whose tiles --tiles reads must be of this list: its manifest
// records the SHA-256 of the list it read (a run from a disc store, that of
// the list the store was made from). TilesOfOtherList when it is another's;
// what the folder or its manifest cannot give, as reading the tiles would.
Error CheckTilesAreOfList(const std::string& tiles, const std::string& shown, const Sha256Digest& list,
                          std::size_t maxBytes) {
  Folder folder;
  if (Error e = folder.Open(tiles, Folder::Lock::Shared)) return e;
  Manifest m;
  if (Error e = ReadManifest(folder, kManifestName, m, maxBytes)) return e;
  if (m.circleList.sha256 == list) return {};
  return Error::TilesOfOtherList(shown, HexOf(list), HexOf(m.circleList.sha256));
}

int Check(const CheckJob& job, const sieve::Progress& observer) {
  const auto start = std::chrono::steady_clock::now();
  const bool json = job.bJson;
  const JsonOut jsonOut{json, stdout, "check"};
  // The plot never replaces what the check reads: the list, the fidelity
  // report, a file of the folder of tiles.
  if (Error e = CheckOutputPaths({{"CIRCLES", OpenPath(job.sCircles)}, {"--fidelity", OpenPath(job.sFidelity)}},
                                 {{"--plot", job.sPlot}}, job.sTiles, "--tiles")) {
    return Fail(e, jsonOut);
  }
  const auto maxBytes = static_cast<std::size_t>(job.dMaxMemoryMiB * kMiB);
  // A list file is read in pieces, twice; standard input once, whole, and
  // so is a list whose discs a fidelity report names.
  const bool streamed = job.sCircles != kStandard && job.sFidelity.empty() && IsRegularFile(job.sCircles);
  // Tiles of another list would be weighed against this list's pinholes:
  // told before any of the work (a list read whole is told once it is read).
  auto tilesOfList = [&](const Sha256Digest& list) -> int {
    if (job.sTiles.empty()) return 0;
    const Error e = CheckTilesAreOfList(job.sTiles, Shown(job.sCircles), list, maxBytes);
    if (!e) return 0;
    return Fail(e, jsonOut, "the tiles in " + job.sTiles + ": " + Message(e));
  };
  if (streamed && !job.sTiles.empty()) {
    Sha256Digest digest;
    long long bytes = 0;
    if (Error e = Sha256OfFile(job.sCircles, ErrorCode::CircleListUnreadable, digest, bytes)) return Fail(e, jsonOut);
    if (const int status = tilesOfList(digest)) return status;
  }
  // A list that gives no disc, refused saying why where the file tells.
  auto noDiscs = [&job](long long skipped, bool looksUtf16) {
    if (job.sCircles == kStandard) return Error::CircleListNoDiscs(Shown(job.sCircles), skipped, looksUtf16);
    return NoDiscsError(*OpenDiscSource(job.sCircles, job.input), skipped, looksUtf16);
  };
  StreamedList stream;
  if (streamed) {
    if (Error e = StreamList(job.sCircles, job.input, stream)) return Fail(e, jsonOut);
    if (stream.tally.nDiscs == 0) return Fail(noDiscs(stream.tally.skipped.nCount, false), jsonOut);
    if (stream.nPinholes == 0) {
      return Fail(Error::CircleListNoPinholes(job.sCircles, stream.tally.nDiscs, stream.nNotFinite, stream.nNoSize),
                  jsonOut);
    }
  }
  const std::size_t perDisc = CheckBytesPerDisc(!job.sFidelity.empty());
  DiscList list;
  ParseLimits limits;
  limits.nMaxDiscs = maxBytes / perDisc;
  limits.shouldStop = StopAsked;
  // A layout other than a text list is read through its source (a file,
  // never standard input).
  if (job.sCircles == kStandard && job.input.format != InputFormat::Auto && job.input.format != InputFormat::Text) {
    Error e = SystemError(ErrorCode::ListNotRegular, Shown(job.sCircles), 0);
    e.sText = "a layout other than the text list is read more than once: give it as a file";
    return Fail(e, jsonOut);
  }
  const bool layout = job.sCircles != kStandard && InputFormatOf(job.sCircles, job.input) != InputFormat::Text;
  auto readList = [&]() -> Error {
    if (!layout) return ReadDiscList(OpenPath(job.sCircles), list, limits);
    std::shared_ptr<const DiscList> read;
    if (Error e = OpenDiscSource(job.sCircles, job.input)->ReadAll(read, limits)) return e;
    list = *read;
    return {};
  };
  if (Error e = streamed ? Error{} : readList()) {
    e.sPath = Shown(job.sCircles);
    if (e.code == ErrorCode::CircleListTooLarge) {
      e = Error::CircleListTooLarge(e.sPath, e.n[0], static_cast<long long>(maxBytes));
    }
    return Fail(e, jsonOut);
  }
  if (!streamed && list.Size() == 0) return Fail(noDiscs(list.skipped.nCount, list.bLooksUtf16), jsonOut);
  if (!streamed) {
    if (const int status = tilesOfList(list.sha256)) return status;
  }
  // The pinholes: the discs of finite numbers and of some size.
  std::vector<Pinhole> pinholes;
  std::vector<long long> pinholeOf(list.Size(), -1);
  pinholes.reserve(list.Size());
  long long notFinite = 0, noSize = 0;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    Pinhole p;
    const ListPinhole kind = PinholeOf(list.x[i], list.y[i], list.r[i], p);
    notFinite += kind == ListPinhole::NotFinite;
    noSize += kind == ListPinhole::NoSize;
    if (kind != ListPinhole::Kept) continue;
    pinholeOf[i] = static_cast<long long>(pinholes.size());
    pinholes.push_back(p);
  }
  if (!streamed && pinholes.empty()) {
    return Fail(Error::CircleListNoPinholes(Shown(job.sCircles), static_cast<long long>(list.Size()), notFinite, noSize),
                jsonOut);
  }
  const std::size_t count = streamed ? stream.nPinholes : pinholes.size();
  // Every pinhole has some size here: the aperture's reach is the table's.
  const sieve::ApertureFigures figures = streamed ? sieve::FiguresOfReach(stream.dReach, job.dWavelength, job.dFocal)
                                                  : sieve::FiguresOf(pinholes, job.dWavelength, job.dFocal);
  const double dof = figures.dDepthOfFocus, focal = job.dFocal;
  const double half = job.dRange > 0 ? job.dRange * focal : std::min(20 * dof, 0.9 * focal);
  const auto points = static_cast<std::size_t>(job.nPoints);
  std::vector<double> zs(points);
  for (std::size_t k = 0; k < points; ++k) {
    zs[k] = focal - half + 2 * half * static_cast<double>(k) / static_cast<double>(points - 1);
  }
  // What the tables may take: the bound less the list and its pinholes (a
  // chunk of them, read in pieces), and the distances with their sums (the
  // sieve's and the zone plate's).
  const std::size_t held =
      (streamed ? std::min(kPinholeChunk, count) * sizeof(Pinhole) : list.Size() * perDisc) +
      points * 6 * sizeof(double);
  sieve::FocusOptions options;
  options.nThreads = job.nThreads;
  options.nMaxTableBytes = maxBytes > held ? maxBytes - held : 0;
  options.shouldStop = StopAsked;

  // With a fidelity report the ideal pinholes' curve is made first, to
  // weigh the rasterised peak against; it makes a third of the bar.
  StderrProgress shown("focus check", job.bQuiet, observer);
  const double firstSpan = job.sFidelity.empty() ? 0 : 1.0 / 3;
  double costRatio = -1;
  if (!job.sFidelity.empty()) {
    sieve::FocusCurve ideal;
    Error e = sieve::OnAxis(pinholes, job.dWavelength, zs, options, ideal, shown.Part(0, firstSpan));
    if (!e) e = Rasterised(job.sFidelity, list, pinholeOf, pinholes);
    if (!e) {
      sieve::FocusCurve drawn;
      e = sieve::OnAxis(pinholes, job.dWavelength, zs, options, drawn);
      if (!e) costRatio = ideal.dPeakRaw > 0 ? drawn.dPeakRaw / ideal.dPeakRaw : 0;
    }
    if (e) {
      shown.Clear();
      return Fail(e, jsonOut);
    }
  }
  // One table of the aperture serves the curve, the focal spot and the
  // scan for other foci: made for the scan's nearest distance, f/6 (at half
  // the curve's resolution), and rebinned for the curve. Where that table and its rebinned copies would
  // not fit the bound, the scan starts farther (f/4, then f/2.5, which
  // still sees f/2), or is left out.
  double reach = stream.dReach;
  if (!streamed) {
    reach = 0;
    for (const Pinhole& p : pinholes) reach = std::max(reach, sieve::EdgeFromAxis(p));
  }
  sieve::FociScanOptions scanning;
  scanning.dThreshold = job.dFociThreshold;
  const double tableBound = static_cast<double>(options.nMaxTableBytes);
  double scanFrom = 0;
  for (const double from : {1.0 / 6, 1.0 / 4, 1.0 / 2.5}) {
    scanning.dFrom = from;
    const double step = std::min(sieve::TableStep(job.dWavelength, zs),
                                 sieve::ScanTableStep(job.dWavelength, focal, scanning));
    if (1.5 * sieve::TableBins(reach, step) * sizeof(double) <= tableBound) {
      scanFrom = from;
      break;
    }
  }
  // The distances the table is made for: the curve's, and the one whose
  // step the scan needs.
  std::vector<double> tableZs = zs;
  if (scanFrom > 0) tableZs.push_back(2 * scanFrom * focal);
  const int tableThreads = sieve::TableThreads(
      sieve::TableBins(reach, sieve::TableStep(job.dWavelength, tableZs)), options);
  const sieve::PinholePass pass =
      streamed ? stream.pass : sieve::PinholePass([&pinholes](const sieve::PinholeVisit& visit) { return visit(pinholes); });
  // With tiles the pinholes' table is analysed first, for the ideal peak,
  // then the tiles' in its place; each takes half of what is left of the bar.
  const double restSpan = (1 - firstSpan) * (job.sTiles.empty() ? 1 : 0.5);
  sieve::ApertureTable table, near;
  sieve::FocusCurve curve;
  sieve::FocusFigures sieveFigures, plateFigures;
  sieve::FocusCurve plateCurve;
  sieve::FociScan scan;
  // The curve, the refined peak, the spot and the other foci of `table`.
  auto analyse = [&](double from) -> Error {
    near = sieve::Rebinned(table, sieve::TableStep(job.dWavelength, zs));
    if (Error e = sieve::OnAxisOfTable(near, job.dWavelength, zs, options, curve,
                                       shown.Part(from + restSpan * 0.3, restSpan * 0.1))) {
      return e;
    }
    // The main peak refined between the curve's neighbours of it.
    const auto at = static_cast<std::size_t>(std::find(zs.begin(), zs.end(), curve.dPeakZ) - zs.begin());
    if (Error e = sieve::FocusFiguresOf(near, job.dWavelength, zs[at > 0 ? at - 1 : 0],
                                        zs[std::min(at + 1, zs.size() - 1)], 9, options, sieveFigures)) {
      return e;
    }
    if (scanFrom <= 0) return {};
    scanning.dFrom = scanFrom;
    // The table, the scan's copy of it, and the curve's and the zone plate's.
    const double kept = static_cast<double>(2 * table.area.size() + 2 * near.area.size()) * sizeof(double);
    scanning.nMaxBytes = static_cast<std::size_t>(std::clamp(tableBound - kept, 0.0, 64.0 * kMiB));
    return sieve::ScanFoci(table, job.dWavelength, focal, sieveFigures.peak, scanning, options, scan,
                           shown.Part(from + restSpan * 0.4, restSpan * 0.6));
  };
  Error analysed = sieve::ApertureTableOf(pass, count, reach, job.dWavelength, tableZs, options, table,
                                          shown.Part(firstSpan, restSpan * 0.3));
  if (!analysed) analysed = analyse(firstSpan);
  // The zone plate's peak found within a depth of focus of f.
  if (!analysed) {
    const sieve::ApertureTable plate =
        sieve::ZonePlateTable(reach, job.dWavelength, focal, near.dStep, static_cast<double>(near.area.size()) + 2);
    analysed = sieve::FocusFiguresOf(plate, job.dWavelength, focal - dof, focal + dof, 33, options, plateFigures);
    if (!analysed && !job.sPlot.empty()) analysed = sieve::OnAxisOfTable(plate, job.dWavelength, zs, options, plateCurve);
  }
  // With tiles: the table of the white pixels the run wrote, every pixel's
  // area spread exactly over it, analysed as the pinholes' was; its peak
  // against the ideal pinholes'.
  nlohmann::ordered_json tilesJson;
  std::string tilesText;
  if (!analysed && !job.sTiles.empty()) {
    const sieve::FocusCurve ideal = curve;
    const sieve::FocusFigures idealFigures = sieveFigures;
    sieve::ApertureTable().area.swap(table.area);
    sieve::TilesOptions read;
    read.nThreads = job.nThreads;
    read.nMaxBytes = options.nMaxTableBytes;
    read.shouldStop = StopAsked;
    sieve::TilesInfo info;
    const double from = firstSpan + restSpan;
    Error e = sieve::ApertureTableOfTiles(job.sTiles, job.dWavelength, tableZs, read, table, info,
                                          shown.Part(from, restSpan * 0.3));
    if (!e) e = analyse(from);
    if (e) {
      shown.Clear();
      // Which folder, before what is wrong in it ("tile 12: missing").
      std::string text = "the tiles in ";
      text += job.sTiles;
      text += ": ";
      text += Message(e);
      return Fail(e, jsonOut, text);
    }
    const double kept = ideal.dPeakRaw > 0 ? curve.dPeakRaw / ideal.dPeakRaw : 0;
    const double keptRefined =
        idealFigures.peak.dIntensity > 0 ? sieveFigures.peak.dIntensity / idealFigures.peak.dIntensity : 0;
    const double tilesDof = sieve::FiguresOfReach(info.dReach, job.dWavelength, focal).dDepthOfFocus;
    const char* place = sieve::PixelPlaceName(info.centrePlace);
    tilesJson = {{"folder", job.sTiles},
                 {"format", info.sFormat},
                 {"tiles", info.nTiles},
                 {"tiles_read", info.nTilesRead},
                 {"tiles_blank", info.nTilesBlank},
                 {"white_pixels", info.nWhitePixels},
                 {"white_runs", info.nRuns},
                 {"read_threads", info.nThreads},
                 {"white_area_um2", info.dWhiteAreaUm2},
                 {"pixel_um", info.dPixelUm},
                 {"pixel_rule", info.sPixelRule},
                 {"reach_um", info.dReach},
                 {"centre_in_pixel", {info.dCentreX, info.dCentreY}},
                 {"centre_place", place},
                 {"peak_intensity", curve.dPeakRaw},
                 {"peak_z_um", curve.dPeakZ},
                 {"depth_of_focus_um", tilesDof},
                 {"ideal_peak_intensity", ideal.dPeakRaw},
                 {"ideal_peak_z_um", ideal.dPeakZ},
                 {"kept_fraction", kept},
                 {"kept_fraction_refined", keptRefined}};
    AppendFormat(tilesText,
                 "# the curve and the figures below are the tiles' in %s (pixel rule %s): %lld tiles read (%lld "
                 "blank), %lld white pixels of %g um; the sieve's centre at (%.3f, %.3f) of a pixel (%s)\n",
                 job.sTiles.c_str(), info.sPixelRule.c_str(), info.nTilesRead, info.nTilesBlank, info.nWhitePixels,
                 info.dPixelUm, info.dCentreX, info.dCentreY, place);
    AppendFormat(tilesText,
                 "# as written: the peak |U|^2 is %.6g of the incident intensity at %.3f um (depth of focus %.3g "
                 "um); it keeps %.4f of the ideal pinholes' peak (%.6g at %.3f um)\n",
                 curve.dPeakRaw, curve.dPeakZ, tilesDof, kept, ideal.dPeakRaw, ideal.dPeakZ);
  }
  shown.Clear();
  if (analysed) return Fail(analysed, jsonOut);
  sieve::ApertureTable().area.swap(table.area);
  if (tableThreads < job.nThreads) {
    std::fprintf(stderr,
                 "halvex-sieve: a table of the focus sum takes %.0f MiB: %d of the %d threads asked spread the "
                 "pinholes, each over a table of its own, within the memory bound of %.0f MiB\n",
                 sieve::TableBins(reach, sieve::TableStep(job.dWavelength, tableZs)) * sizeof(double) / kMiB,
                 tableThreads, job.nThreads, job.dMaxMemoryMiB);
  }
  const double took = Seconds(start);
  // A peak at an end of the distances is a slope that rises beyond them,
  // not a focus.
  const bool atEnd = curve.dPeakZ == zs.front() || curve.dPeakZ == zs.back();
  const bool atFocus = std::fabs(curve.dPeakZ - focal) <= dof && !atEnd;
  if (!job.sPlot.empty()) {
    std::vector<unsigned char> png;
    if (!sieve::PlotPng(curve, plateCurve, focal, png)) {
      return Fail(SystemError(ErrorCode::PngEncodeFailed, job.sPlot, 0), jsonOut);
    }
    if (Error e = WriteText(job.sPlot, std::string(png.begin(), png.end()))) return Fail(e, jsonOut);
  }
  const sieve::FocalSpot& spot = sieveFigures.spot;
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  const double peakRatio = ratio(sieveFigures.peak.dIntensity, plateFigures.peak.dIntensity);
  const double efficiencyRatio = ratio(sieveFigures.dEfficiency, plateFigures.dEfficiency);
  const double plotTop = std::max(curve.dPeakRaw, plateCurve.dPeakRaw);
  std::string warning;
  for (const sieve::AxialFocus& f : scan.foci) {
    if (!f.bAbove) continue;
    if (warning.empty()) warning = "on-axis foci other than f reach the threshold of ";
    else warning += ",";
    if (warning.back() != ',') AppendFormat(warning, "%g of the main peak:", job.dFociThreshold);
    if (f.nOrder) AppendFormat(warning, " f/%d", f.nOrder);
    AppendFormat(warning, " z = %.1f um (%.0f %%)", f.dZ, 100 * f.dRelative);
  }
  if (!warning.empty()) std::fprintf(stderr, "halvex-sieve: warning: %s\n", warning.c_str());
  if (json) {
    nlohmann::ordered_json foci = nlohmann::ordered_json::array();
    for (const sieve::AxialFocus& f : scan.foci) {
      foci.push_back({{"z_um", f.dZ},
                      {"z_over_f", f.dZ / focal},
                      {"order", f.nOrder},
                      {"relative_intensity", f.dRelative},
                      {"intensity_over_incident", f.dIntensity},
                      {"above_threshold", f.bAbove}});
    }
    auto spotJson = [&ratio](const sieve::FocusFigures& g) {
      const sieve::FocalSpot& s = g.spot;
      return nlohmann::ordered_json{{"z_um", s.dZ},
                            {"fwhm_um", s.dFwhm},
                            {"dark_ring_radius_um", s.dDarkRing},
                            {"dark_ring_level", s.dDarkRingLevel},
                            {"power_within_1_radius_of_aperture", ratio(s.dPower1, g.dApertureArea)},
                            {"power_within_2_radii_of_aperture", ratio(s.dPower2, g.dApertureArea)},
                            {"power_within_1_radius_of_passing", ratio(s.dPower1, g.dOpenArea)},
                            {"power_within_2_radii_of_passing", ratio(s.dPower2, g.dOpenArea)},
                            {"side_lobe_relative", s.dSideLobe},
                            {"side_lobe_radius_um", s.dSideLobeRadius}};
    };
    nlohmann::ordered_json j =
        atFocus ? CommandJson(kTool, "check", CommandOutcome::Completed)
                : CommandJson(kTool, "check", CommandOutcome::Failed,
                              FailureOf(Error::FocusNotAtFocal(curve.dPeakZ, focal, dof, atEnd)));
    AppendFields(j, {{"pinholes", count},
                        {"focal_um", focal},
                        {"aperture_diameter_um", figures.dDiameter},
                        {"depth_of_focus_um", dof},
                        {"peak_z_um", curve.dPeakZ},
                        {"peak_at_focus", atFocus},
                        {"peak_at_end_of_range", atEnd},
                        {"peak_intensity_over_incident", sieveFigures.peak.dIntensity},
                        {"peak_refined_z_um", sieveFigures.peak.dZ},
                        {"focal_efficiency", sieveFigures.dEfficiency},
                        {"spot_share_of_passing_light", sieveFigures.dOfPassing},
                        {"open_area_fraction", ratio(sieveFigures.dOpenArea, sieveFigures.dApertureArea)},
                        {"scattered_share_of_passing_light", sieveFigures.dScattered},
                        {"spot", spotJson(sieveFigures)},
                        {"zone_plate",
                         {{"peak_intensity_over_incident", plateFigures.peak.dIntensity},
                          {"peak_z_um", plateFigures.peak.dZ},
                          {"focal_efficiency", plateFigures.dEfficiency},
                          {"spot", spotJson(plateFigures)}}},
                        {"peak_over_zone_plate", peakRatio},
                        {"efficiency_over_zone_plate", efficiencyRatio},
                        {"zones", figures.dZones},
                        {"bandwidth", figures.dBandwidth},
                        {"foci_scan",
                         {{"from_um", scan.dFrom},
                          {"to_um", scan.dTo},
                          {"points", scan.nPoints},
                          {"step_of_width", scan.dStepOfWidth},
                          {"windowed", scan.bWindowed},
                          {"threshold", job.dFociThreshold}}},
                        {"foci", foci},
                        {"foci_warning", warning.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(warning)},
                        {"table_threads", tableThreads},
                        {"elapsed_seconds", took},
                        {"z_um", curve.z},
                        {"intensity", curve.intensity}});
    if (!job.sPlot.empty()) j["plot_top_intensity_over_incident"] = plotTop;
    if (costRatio >= 0) {
      j["rasterised_peak_over_ideal"] = costRatio;
      j["rasterised_is_estimate"] = kFidelityEstimate;
    }
    if (!tilesJson.is_null()) j["tiles"] = tilesJson;
    Tell(stdout, CommandJsonText(j));
  } else {
    std::string text = "# z_um relative_intensity\n";
    text.reserve(zs.size() * 20 + 4096);
    for (std::size_t k = 0; k < zs.size(); ++k) AppendFormat(text, "%.3f %.6f\n", curve.z[k], curve.intensity[k]);
    if (costRatio >= 0) {
      AppendFormat(text, "# as rasterised: the peak is %.4f of the ideal pinholes' peak\n", costRatio);
      AppendFormat(text, "# (an estimate: %s; check --tiles for what the tiles keep)\n", kFidelityEstimate);
    }
    text += tilesText;
    // The absolute figures, against an ideal zone plate of the same reach.
    const sieve::FocusFigures& zp = plateFigures;
    AppendFormat(text, "# focus: peak |U|^2 %.4g of the incident intensity at %.3f um; zone plate %.4g (%.3f of it)\n",
                 sieveFigures.peak.dIntensity, sieveFigures.peak.dZ, zp.peak.dIntensity, peakRatio);
    AppendFormat(text,
                 "# efficiency: %.3f %% of the light falling on the aperture (D = %.1f um) ends within the first dark "
                 "ring; zone plate %.3f %% (%.3f of it); %.2f %% of the light passing the sieve (open area %.1f %%)\n",
                 100 * sieveFigures.dEfficiency, figures.dDiameter, 100 * zp.dEfficiency, efficiencyRatio,
                 100 * sieveFigures.dOfPassing, 100 * ratio(sieveFigures.dOpenArea, sieveFigures.dApertureArea));
    AppendFormat(text,
                 "# spot: FWHM %.3f um, first dark ring at %.3f um (%.3g of the peak); within it %.3f %% of the light "
                 "on the aperture, within twice it %.3f %%; side lobe %.3g of the peak at %.3f um; zone plate FWHM "
                 "%.3f um, dark ring %.3f um\n",
                 spot.dFwhm, spot.dDarkRing, spot.dDarkRingLevel, 100 * ratio(spot.dPower1, sieveFigures.dApertureArea),
                 100 * ratio(spot.dPower2, sieveFigures.dApertureArea), spot.dSideLobe, spot.dSideLobeRadius,
                 zp.spot.dFwhm, zp.spot.dDarkRing);
    AppendFormat(text,
                 "# spot model: the rotational average of the aperture; %.1f %% of the light passing is scattered off "
                 "it and spread over the focal plane, not counted\n",
                 100 * sieveFigures.dScattered);
    if (scanFrom > 0) {
      AppendFormat(text, "# other foci: the axis from %.1f to %.1f um scanned, %zu points%s\n", scan.dFrom, scan.dTo,
                   scan.nPoints, scan.bWindowed ? ", only windows around f/2 to f/5 (the whole scan is too long)" : "");
    } else {
      text += "# other foci: not scanned: the table for distances down to f/2.5 does not fit the memory bound\n";
    }
    for (const sieve::AxialFocus& f : scan.foci) {
      std::string name = "focus";
      if (f.nOrder) AppendFormat(name, " near f/%d", f.nOrder);
      AppendFormat(text, "# %s: z = %.2f um (%.4f f), %.4g of the main peak, |U|^2 %.4g%s\n", name.c_str(), f.dZ,
                   f.dZ / focal, f.dRelative, f.dIntensity, f.bAbove ? " (above the threshold)" : "");
    }
    if (!warning.empty()) AppendFormat(text, "# warning: %s\n", warning.c_str());
    AppendFormat(text, "# bandwidth: about 1/N = %.3g (N = %.1f zones to the outermost open edge): %.3g nm\n",
                 figures.dBandwidth, figures.dZones, 1000 * figures.dBandwidth * job.dWavelength);
    if (!job.sPlot.empty()) {
      AppendFormat(text, "# plot: the top of the axis is |U|^2 = %.4g of the incident intensity; the zone plate in grey\n",
                   plotTop);
    }
    AppendFormat(text, "# %zu pinholes; peak at %.3f um, %s (f = %g um, depth of focus %.3g um, D = %.1f um); %.2f s\n",
            count, curve.dPeakZ,
            atFocus ? "at the focal length"
            : atEnd ? "NOT at the focal length: at an end of the distances checked, the curve rising beyond"
                    : "NOT at the focal length",
            focal, dof, figures.dDiameter, took);
    Tell(stdout, text);
  }
  if (!StandardOutputWritten()) return 1;
  return atFocus ? 0 : 1;
}

int Run(int argc, char** argv, const sieve::Progress& observer) {
  g_standardOutputError = 0;
  CLI::App app{"halvex-sieve: design a photon sieve for halvex-tiles, and check where it focuses", "halvex-sieve"};
  // The release, and the desktop's version where it differs.
  std::string version = "halvex-sieve ";
  version += HALVEX_VERSION;
  if (std::string_view(HALVEX_DESKTOP_VERSION) != HALVEX_VERSION) {
    version += " (desktop ";
    version += HALVEX_DESKTOP_VERSION;
    version += ")";
  }
  app.set_version_flag("--version", version);
  app.require_subcommand(1);

  DesignJob dj;
  sieve::DesignParams& p = dj.params;
  std::string placement = "rings", apodisation = "uniform", below = "drop";
  CLI::App* design = app.add_subcommand("design", "write a sieve's circle list and the tiler's settings");
  design->footer(
      "CIRCLES given as - writes the list to standard output; the summary (text or --json) then goes to standard\n"
      "error, so that the two do not mix. Exit status: 0 written; 1 a design refused (memory bound, no pinhole,\n"
      "a failed gap check: nothing written, or written with --keep-failed), a failed write or no memory (nothing\n"
      "is written before the writes); 2 a usage error; 130 stopped by SIGINT or SIGTERM before the writes, with\n"
      "nothing written.");
  design->set_version_flag("--version", version);
  design->add_option("CIRCLES", dj.sCircles, "circle list to write (x y r in um), or - for standard output")
      ->required();
  design->add_option("SETTINGS", dj.sSettings, "settings file to write for halvex-tiles")->required()
      ->check(kFileToWrite);
  design->add_option("--wavelength", p.dWavelength, "wavelength, um")->required()->check(kLength);
  design->add_option("--focal", p.dFocal, "focal length, um")->required()->check(kLength);
  auto* zones = design->add_option("--zones", p.nZones, "Fresnel zones, counted from the centre")
                    ->check(CLI::Range(1, 1000000));
  auto* diameter = design->add_option("--diameter", p.dDiameter, "outer diameter, um (instead of --zones)")
                       ->check(kLength);
  zones->excludes(diameter);
  design->add_flag("--opaque-zones", p.bOpaqueZones, "pinholes on the even (opaque) zones instead of the odd");
  design->add_option("--ratio", p.dRatio, "pinhole diameter / local zone width")
      ->check(Number(0, true, 10, "must be above 0 and at most 10"))->capture_default_str();
  design->add_option("--density", p.dDensity, "open-area fraction of each zone")
      ->check(Number(0, true, 1, "must be above 0 and at most 1"))->capture_default_str();
  design->add_option("--placement", placement, "rings or random")->check(CLI::IsMember({"rings", "random"}))
      ->capture_default_str();
  design->add_option("--seed", p.nSeed, "seed of the rings' phases and the random draws")->capture_default_str();
  auto* apodisationOption =
      design->add_option("--apodisation", apodisation, "density across the radius: uniform, gaussian or hann")
          ->check(CLI::IsMember({"uniform", "gaussian", "hann"}))->capture_default_str();
  auto* sigma = design->add_option("--sigma", p.dGaussianSigma,
                                   "Gaussian width, a fraction of the radius (with --apodisation gaussian)")
                    ->check(kLength)->capture_default_str();
  sigma->needs(apodisationOption);
  auto* minDiameter = design->add_option("--min-diameter", p.dMinDiameter, "smallest pinhole the writer makes, um")
                          ->check(kSize);
  auto* minGap = design->add_option("--min-gap", p.dMinGap, "least clearance between pinholes, um")->check(kSize);
  auto* minDiameterPx = design->add_option("--min-diameter-px", dj.dMinDiameterPx, "the same in pixels of --pixel")
                            ->check(kSize);
  auto* minGapPx = design->add_option("--min-gap-px", dj.dMinGapPx, "the same in pixels of --pixel")->check(kSize);
  minDiameter->excludes(minDiameterPx);
  minGap->excludes(minGapPx);
  auto* belowLimit =
      design->add_option("--below-limit", below,
                         "zones whose pinholes are below --min-diameter(-px): drop, or clamp to the smallest")
          ->check(CLI::IsMember({"drop", "clamp"}))->capture_default_str();
  design->add_option("--pixel", dj.dPixel, "pixel size of the writer, um")->check(kLength)->capture_default_str();
  design->add_option("--tile", dj.nTile, "tile edge, pixels")->check(CLI::Range(1, 1000000))->capture_default_str();
  design->add_option("--margin", dj.nMargin, "tile margin, pixels")->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  design->add_option("--block-x", dj.nBlockX, "tiles per render block along x")->check(CLI::Range(1, 100000))
      ->capture_default_str();
  design->add_option("--block-y", dj.nBlockY, "tiles per render block along y")->check(CLI::Range(1, 100000))
      ->capture_default_str();
  design->add_option("--border", dj.dBorder, "room around the sieve, um")->check(kSize)->capture_default_str();
  design->add_option("--max-memory", dj.dMaxMemoryMiB, "memory the design may take, in MiB")->check(kMemoryMiB)
      ->capture_default_str();
  design->add_option("--store", dj.sStore,
                     "also sort the list into this disc store for halvex-tiles with the settings written "
                     "(as halvex-tiles prepare does)")
      ->check(kFileToWrite);
  design->add_option("--format", dj.sFormat,
                     "what CIRCLES is written as: text (x y r a line), csv (x_um,y_um,r_um), dxf (CIRCLEs), gds "
                     "(circles as polygons of --gds-vertices) or oasis (CIRCLEs); micrometres, on a 0.1 nm grid")
      ->check(CLI::IsMember({"text", "csv", "dxf", "gds", "oasis"}))->capture_default_str();
  design->add_option("--gds-vertices", dj.nGdsVertices, "vertices of each circle's GDSII polygon")
      ->check(CLI::Range(8, 8000))->capture_default_str();
  design->add_flag("--keep-failed", p.bKeepFailed,
                   "write a design that fails its gap check all the same (marked so in the summary; exit status 1)");
  design->add_flag("--json", dj.bJson, "print the summary as one JSON object");
  design->add_flag("-q,--quiet", dj.bQuiet, "no progress on a terminal");

  CheckJob cj;
  cj.nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
  CLI::App* check = app.add_subcommand("check", "the on-axis intensity around the focal length");
  check->footer(
      "CIRCLES (or --fidelity) given as - is read from standard input. Exit status: 0 the peak within a depth\n"
      "of focus of f; 1 no focus at f, or a list, report or write that failed; 2 a usage error; 130 stopped\n"
      "by SIGINT or SIGTERM, with nothing written.");
  check->set_version_flag("--version", version);
  check->add_option("CIRCLES", cj.sCircles, "circle list (x y r in um), or - for standard input")->required()
      ->check(kFileOrStandardInput);
  check->add_option("--wavelength", cj.dWavelength, "wavelength, um")->required()->check(kLength);
  check->add_option("--focal", cj.dFocal, "focal length, um")->required()->check(kLength);
  check->add_option("--range", cj.dRange, "distances f (1 - R) to f (1 + R); default 20 depths of focus each side")
      ->check(Number(0, true, 0.99, "must be above 0 and at most 0.99"));
  check->add_option("--points", cj.nPoints, "distances computed")->check(CLI::Range(3, 100000))->capture_default_str();
  check->add_option("--plot", cj.sPlot, "draw the curve into this PNG, on the absolute scale, an ideal zone plate's in grey")
      ->check(kFileToWrite);
  check->add_option("--foci-threshold", cj.dFociThreshold,
                    "warn of on-axis foci other than f (near f/2, f/3, ...) at or above this share of the main peak")
      ->check(Number(0, true, 1, "must be above 0 and at most 1"))->capture_default_str();
  auto* fidelity = check->add_option("--fidelity", cj.sFidelity,
                                     "the disc fidelity report of halvex-tiles --fidelity for this list: a fast "
                                     "estimate of the pinholes as rasterised, each a disc of its pixels' area at "
                                     "their centroid, which overstates what coarse pixels keep (- for standard input)")
                       ->check(kFileOrStandardInput);
  check->add_option("--tiles", cj.sTiles,
                    "the output folder of a completed halvex-tiles run of this list: the curve and figures of the "
                    "white pixels of its tiles, each pixel's area exactly, and the share of the ideal pinholes' peak "
                    "they keep")
      ->check(CLI::ExistingDirectory)->excludes(fidelity);
  check->add_option("--threads", cj.nThreads, "threads")->check(CLI::Range(1, 64))->capture_default_str();
  check->add_option("--max-memory", cj.dMaxMemoryMiB, "memory the check may take (list and tables), in MiB")
      ->check(kMemoryMiB)->capture_default_str();
  std::string checkFormat = "auto";
  check->add_option("--input-format", checkFormat,
                    "how CIRCLES is read: auto (by its extension or first bytes), text, csv, gds, oasis, dxf, "
                    "excellon")
      ->check(CLI::IsMember({"auto", "text", "csv", "gds", "oasis", "dxf", "excellon"}))->capture_default_str();
  check->add_option("--layer", cj.input.sLayers, "of a layout, read only these layers (1, 1/0, names)");
  check->add_flag("--skip-non-circles", cj.input.bSkipNonCircles,
                  "leave out (and report) a layout's shapes that are not discs instead of refusing it");
  check->add_flag("--json", cj.bJson, "print the result as one JSON object");
  check->add_flag("-q,--quiet", cj.bQuiet, "no progress on a terminal");

  // A usage error of a command line that asks for JSON is told as the
  // failed command on stdout too (the summary's place, bar design's list on
  // stdout). The command and --json are looked for by hand: a usage error
  // comes before the parser has set them.
  const char* command = nullptr;
  bool json = false, listOnStandardOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (!command && (arg == "design" || arg == "check")) command = arg == "design" ? "design" : "check";
    json = json || arg == "--json" || arg.starts_with("--json=");
    listOnStandardOutput = listOnStandardOutput || arg == kStandard;
  }
  auto usageJson = [&](const std::string& text) {
    if (!json || !command) return;
    std::FILE* where = std::string_view(command) == "design" && listOnStandardOutput ? stderr : stdout;
    Tell(where, CommandJsonText(CommandJson(kTool, command, CommandOutcome::Failed, UsageFailure(text))));
    std::fflush(where);
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e) == 0 ? 0 : 2;
    if (status != 0) usageJson(e.what());
    return status;
  }
  // What the parser cannot say: options that would change nothing.
  auto usage = [&](const char* text) {
    std::fprintf(stderr, "halvex-sieve: %s\n", text);
    usageJson(text);
    return 2;
  };
  if (design->parsed()) {
    if (p.nZones == 0 && p.dDiameter == 0) return usage("design: give --zones or --diameter");
    if (sigma->count() > 0 && apodisation != "gaussian") {
      return usage("design: --sigma is the width of the Gaussian apodisation: it needs --apodisation gaussian");
    }
    if (belowLimit->count() > 0 && minDiameter->count() == 0 && minDiameterPx->count() == 0) {
      return usage("design: --below-limit says what becomes of pinholes below --min-diameter or --min-diameter-px: "
                   "it needs one of them");
    }
    p.placement = placement == "random" ? sieve::Placement::Random : sieve::Placement::Rings;
    p.apodisation = apodisation == "gaussian" ? sieve::Apodisation::Gaussian
                    : apodisation == "hann"   ? sieve::Apodisation::Hann
                                              : sieve::Apodisation::Uniform;
    p.belowLimit = below == "clamp" ? sieve::BelowLimit::Clamp : sieve::BelowLimit::Drop;
  } else if (cj.sCircles == kStandard && cj.sFidelity == kStandard) {
    return usage("check: the circle list and the fidelity report cannot both be standard input");
  } else {
    // A layout's reading options do nothing for a list or a table: its
    // format decided as the check reads it (a file not there is left for
    // the read to name).
    InputOptions asked = cj.input;
    InputFormatNamed(checkFormat, asked.format);
    const std::string path = OpenPath(cj.sCircles);
    const bool known = asked.format != InputFormat::Auto || InputFormatByName(path) != InputFormat::Auto ||
                       ::access(path.c_str(), F_OK) == 0;
    const InputFormat format = known ? InputFormatOf(path, asked) : InputFormat::Auto;
    const UnusedInputOption unused = known ? UnusedInputOptionOf(format, asked) : UnusedInputOption::None;
    const char* kind = format == InputFormat::Csv ? "a CSV table" : "a text circle list";
    if (unused == UnusedInputOption::Layers) {
      return usage(Format("check: --layer does nothing for CIRCLES (%s), %s, which has no layers: it selects the "
                          "layers of a GDSII, OASIS, DXF or Excellon layout",
                          Shown(cj.sCircles).c_str(), kind).c_str());
    }
    if (unused == UnusedInputOption::SkipNonCircles) {
      return usage(Format("check: --skip-non-circles does nothing for CIRCLES (%s), %s, which holds nothing but "
                          "discs: it leaves out the other shapes of a GDSII, OASIS, DXF or Excellon layout",
                          Shown(cj.sCircles).c_str(), kind).c_str());
    }
  }

  // From here on SIGINT and SIGTERM stop the work before anything is
  // written; past a file size limit (ulimit -f) or into a closed pipe a
  // write fails (EFBIG, EPIPE) and is told, instead of the process being
  // killed halfway.
  InstallStopSignals();
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  InputFormatNamed(checkFormat, cj.input.format);
  return design->parsed() ? Design(dj, observer) : Check(cj, observer);
}

}  // namespace

int RunSieveCommand(int argc, char** argv, const sieve::Progress& observer) {
  try {
    return Run(argc, argv, observer);
  } catch (...) {
    std::fprintf(stderr, "halvex-sieve: %s\n", Message(ErrorOfCurrentException()).c_str());
    return 1;
  }
}

}  // namespace halvex
