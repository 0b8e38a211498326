#include "sieve/sievecommand.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "layout/disclist.h"
#include "platform/fileio.h"
#include "platform/textfile.h"
#include "sieve/design.h"
#include "sieve/focus.h"

namespace halvex {

namespace {

using sieve::Pinhole;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The share of long work done, on stderr when it is a terminal ("designing:
// 42 %", rewritten in place) and cleared at the end; nothing otherwise, so
// logs and pipes see only the results.
class StderrProgress {
 public:
  StderrProgress(const char* what, bool quiet) : what_(what), on_(!quiet && ::isatty(STDERR_FILENO) == 1) {}
  StderrProgress(const StderrProgress&) = delete;
  StderrProgress& operator=(const StderrProgress&) = delete;
  ~StderrProgress() { Clear(); }

  sieve::Progress Callback() {
    if (!on_) return {};
    return [this](double done) {
      const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100);
      if (percent == shown_) return;
      shown_ = percent;
      std::fprintf(stderr, "\r%s: %3d %%", what_, percent);
      std::fflush(stderr);
    };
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
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::strlen(what_)) + 7, "");
    std::fflush(stderr);
    shown_ = -1;
  }

 private:
  const char* what_;
  bool on_;
  int shown_ = -1;
};

bool Store(const std::string& path, const std::string& text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (Error e = WriteReportFile(path, bytes)) {
    std::fprintf(stderr, "halvex-sieve: %s\n", ErrorText(e, Language::English).c_str());
    return false;
  }
  return true;
}

int Design(const sieve::DesignParams& p, const std::string& circles, const std::string& settings, double pixel,
           double minDiameterPx, double minGapPx, int tile, int margin, int blockX, int blockY, double border,
           bool json, bool quiet) {
  sieve::DesignParams params = p;
  params.dMinDiameter = std::max(params.dMinDiameter, minDiameterPx * pixel);
  params.dMinGap = std::max(params.dMinGap, minGapPx * pixel);
  const auto start = std::chrono::steady_clock::now();
  sieve::Sieve s;
  StderrProgress shown("designing", quiet);
  const Error designError = sieve::Design(params, s, shown.Callback());
  shown.Clear();
  if (Error e = designError) {
    std::fprintf(stderr, "halvex-sieve: %s\n", ErrorText(e, Language::English).c_str());
    return 2;
  }
  const double designed = Seconds(start);
  std::size_t a = 0, b = 0;
  shown.Step("checking the gaps");
  const bool close = sieve::AnyTooClose(s.pinholes, params.dMinGap, &a, &b);
  shown.Step("making the list");
  const std::string list = sieve::CircleListText(s.pinholes);
  shown.Clear();  // before any message of the writes
  if (!Store(circles, list)) return 1;
  if (!Store(settings, sieve::SettingsText(s, pixel, tile, margin, blockX, blockY, border))) return 1;

  double smallest = s.pinholes.empty() ? 0 : s.pinholes.front().d, largest = 0, open = 0;
  for (const Pinhole& h : s.pinholes) {
    smallest = std::min(smallest, h.d);
    largest = std::max(largest, h.d);
    open += std::numbers::pi * h.d * h.d / 4;
  }
  const double aperture = std::numbers::pi * s.dOuterRadius * s.dOuterRadius;
  const double diameter = 2 * s.dOuterRadius;
  const double spot = 1.22 * params.dWavelength * params.dFocal / diameter;
  const double side = std::ceil(2 * std::ceil(sieve::Reach(s) + border) / pixel);
  std::vector<int> dropped, clamped;
  for (const sieve::ZoneReport& z : s.zones) {
    if (z.bDropped) dropped.push_back(z.n);
    if (z.bClamped) clamped.push_back(z.n);
  }
  auto zoneSpan = [&](const std::vector<int>& v) {
    if (v.empty()) return std::string("none");
    const double r0 = sieve::ZoneRadius(v.front() - 1, params.dWavelength, params.dFocal);
    const double r1 = sieve::ZoneRadius(v.back(), params.dWavelength, params.dFocal);
    char text[128];
    std::snprintf(text, sizeof text, "%zu (zones %d to %d, radius %.1f to %.1f um)", v.size(), v.front(), v.back(), r0,
                  r1);
    return std::string(text);
  };
  if (json) {
    nlohmann::json j = {{"zones", s.nZones},
                        {"pinholes", s.pinholes.size()},
                        {"outer_diameter_um", diameter},
                        {"smallest_diameter_um", smallest},
                        {"largest_diameter_um", largest},
                        {"smallest_diameter_px", smallest / pixel},
                        {"largest_diameter_px", largest / pixel},
                        {"open_area_fraction", aperture > 0 ? open / aperture : 0},
                        {"focal_spot_um", spot},
                        {"depth_of_focus_um", sieve::DepthOfFocus(params.dWavelength, params.dFocal, diameter)},
                        {"raster_px", side * side},
                        {"zones_dropped", dropped},
                        {"zones_clamped", clamped},
                        {"random_draws_refused", s.nRejected},
                        {"pinholes_too_close", close},
                        {"seconds", designed}};
    std::printf("%s\n", j.dump().c_str());
  } else {
    std::printf("zones: %d (outer diameter %.1f um)\npinholes: %zu\n", s.nZones, diameter, s.pinholes.size());
    std::printf("diameter: %.3f to %.3f um (%.1f to %.1f px at %g um a pixel)\n", smallest, largest, smallest / pixel,
                largest / pixel, pixel);
    std::printf("open area: %.1f %% of the aperture\nfocal spot: about %.2f um (1.22 lambda f / D)\n",
                aperture > 0 ? 100 * open / aperture : 0, spot);
    std::printf("raster: %.0f x %.0f px (%.3g pixels)\n", side, side, side * side);
    std::printf("zones below the smallest diameter: dropped %s; made the smallest size %s\n", zoneSpan(dropped).c_str(),
                zoneSpan(clamped).c_str());
    if (params.placement == sieve::Placement::Random) std::printf("random draws refused for the gap: %lld\n", s.nRejected);
    std::printf("designed in %.2f s\n", designed);
  }
  if (close) {
    std::fprintf(stderr, "halvex-sieve: pinholes %zu and %zu come closer than the gap of %g um\n", a + 1, b + 1,
                 params.dMinGap);
    return 1;
  }
  return 0;
}

// The pinholes as the tiles draw them, from the fidelity report of
// halvex-tiles for this list: each placed disc becomes a disc of its pixels'
// area centred on their centroid (pixels to um by its own radius in pixels
// and in the list); discs the report does not name are not in the tiles.
bool Rasterised(const std::string& path, const DiscList& list, const std::vector<long long>& pinholeOf,
                std::vector<Pinhole>& pinholes) {
  CStdioFile file;
  if (!file.Open(path)) {
    std::fprintf(stderr, "halvex-sieve: cannot read the fidelity report %s\n", path.c_str());
    return false;
  }
  std::vector<Pinhole> drawn(pinholes.size(), Pinhole{0, 0, 0});
  std::string line;
  long long number = 0, used = 0;
  bool ok = true;
  while (ok && file.ReadString(line)) {
    if (++number == 1) continue;  // the header
    double v[10] = {};
    int got = 0;
    const char* at = line.c_str();
    for (char* end = nullptr; got < 10; ++got, at = end + (*end == ',' ? 1 : 0)) {
      v[got] = std::strtod(at, &end);
      if (end == at) break;
    }
    const long long disc = static_cast<long long>(v[0]);
    if (got < 9 || disc < 1 || static_cast<std::size_t>(disc) > list.Size()) {
      std::fprintf(stderr, "halvex-sieve: %s line %lld is not a line of a fidelity report of this list\n", path.c_str(),
                   number);
      ok = false;
      break;
    }
    const std::size_t i = static_cast<std::size_t>(disc - 1);
    const double r = std::fabs(static_cast<double>(list.r[i])), radiusPx = v[3], pixels = v[5];
    if (pinholeOf[i] < 0 || !(r > 0) || !(radiusPx > 0)) continue;
    const double scale = radiusPx / r;  // pixels a um
    Pinhole& p = drawn[static_cast<std::size_t>(pinholeOf[i])];
    p.x = list.x[i] + v[7] / scale;
    p.y = list.y[i] + v[8] / scale;  // the report's y runs up, as the list's
    p.d = 2 * std::sqrt(pixels / std::numbers::pi) / scale;
    ++used;
  }
  if (!ok) return false;
  if (used == 0) {
    std::fprintf(stderr, "halvex-sieve: %s names no disc of this list\n", path.c_str());
    return false;
  }
  pinholes = std::move(drawn);
  return true;
}

int Check(const std::string& circles, double wavelength, double focal, double range, int points,
          const std::string& plot, const std::string& fidelity, int threads, bool json, bool quiet) {
  const auto start = std::chrono::steady_clock::now();
  DiscList list;
  if (Error e = ReadDiscList(circles, list)) {
    std::fprintf(stderr, "halvex-sieve: %s\n", ErrorText(e, Language::English).c_str());
    return 1;
  }
  std::vector<Pinhole> pinholes;
  std::vector<long long> pinholeOf(list.Size(), -1);
  pinholes.reserve(list.Size());
  double reach = 0;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    const Pinhole p{list.x[i], list.y[i], 2.0 * std::fabs(list.r[i])};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.d)) continue;
    pinholeOf[i] = static_cast<long long>(pinholes.size());
    pinholes.push_back(p);
    reach = std::max(reach, std::hypot(p.x, p.y) + p.d / 2);
  }
  const double dof = sieve::DepthOfFocus(wavelength, focal, 2 * reach);
  const double half = range > 0 ? range * focal : std::min(20 * dof, 0.9 * focal);
  std::vector<double> zs(static_cast<std::size_t>(points));
  for (int k = 0; k < points; ++k) zs[static_cast<std::size_t>(k)] = focal - half + 2 * half * k / (points - 1);
  // With a fidelity report the curve is made twice; each makes half the bar.
  StderrProgress shown("focus check", quiet);
  auto share = [&, all = shown.Callback()](double from, double span) -> sieve::Progress {
    if (!all) return {};
    return [all, from, span](double done) { all(from + span * done); };
  };
  const double firstSpan = fidelity.empty() ? 1 : 0.5;
  sieve::FocusCurve curve = sieve::OnAxis(pinholes, wavelength, zs, threads, share(0, firstSpan));
  // With the fidelity report: the curve of the pinholes as rasterised, and
  // its peak against the ideal one's.
  double costRatio = -1;
  if (!fidelity.empty()) {
    const sieve::FocusCurve ideal = curve;
    if (!Rasterised(fidelity, list, pinholeOf, pinholes)) return 1;
    curve = sieve::OnAxis(pinholes, wavelength, zs, threads, share(0.5, 0.5));
    costRatio = ideal.dPeakRaw > 0 ? curve.dPeakRaw / ideal.dPeakRaw : 0;
  }
  shown.Clear();
  const double took = Seconds(start);
  const bool atFocus = std::fabs(curve.dPeakZ - focal) <= dof;
  if (!plot.empty()) {
    const std::vector<unsigned char> png = sieve::PlotPng(curve, focal);
    if (!Store(plot, std::string(png.begin(), png.end()))) return 1;
  }
  if (json) {
    nlohmann::json j = {{"pinholes", pinholes.size()}, {"focal_um", focal},           {"depth_of_focus_um", dof},
                        {"peak_z_um", curve.dPeakZ},   {"peak_at_focus", atFocus},    {"seconds", took},
                        {"z_um", curve.z},             {"intensity", curve.intensity}};
    if (costRatio >= 0) j["rasterised_peak_over_ideal"] = costRatio;
    std::printf("%s\n", j.dump().c_str());
  } else {
    std::printf("# z_um relative_intensity\n");
    for (std::size_t k = 0; k < zs.size(); ++k) std::printf("%.3f %.6f\n", curve.z[k], curve.intensity[k]);
    if (costRatio >= 0) std::printf("# as rasterised: the peak is %.4f of the ideal pinholes' peak\n", costRatio);
    std::printf("# %zu pinholes; peak at %.3f um, %s (f = %g um, depth of focus %.3g um); %.2f s\n", pinholes.size(),
                curve.dPeakZ, atFocus ? "at the focal length" : "NOT at the focal length", focal, dof, took);
  }
  return atFocus ? 0 : 1;
}

}  // namespace

int RunSieveCommand(int argc, char** argv) {
  CLI::App app{"halvex-sieve: design a photon sieve for halvex-tiles, and check where it focuses", "halvex-sieve"};
  app.set_version_flag("--version", std::string("halvex-sieve ") + HALVEX_VERSION);
  app.require_subcommand(1);

  sieve::DesignParams p;
  std::string circles, settings, placement = "rings", apodisation = "uniform", below = "drop";
  double pixel = 0.5, border = 10, minDiameterPx = 0, minGapPx = 0;
  int tile = 1000, margin = 8, blockX = 4, blockY = 3;
  bool json = false;
  CLI::App* design = app.add_subcommand("design", "write a sieve's circle list and the tiler's settings");
  design->add_option("CIRCLES", circles, "circle list to write (x y r in um)")->required();
  design->add_option("SETTINGS", settings, "settings file to write for halvex-tiles")->required();
  design->add_option("--wavelength", p.dWavelength, "wavelength, um")->required();
  design->add_option("--focal", p.dFocal, "focal length, um")->required();
  auto* zones = design->add_option("--zones", p.nZones, "Fresnel zones, counted from the centre");
  auto* diameter = design->add_option("--diameter", p.dDiameter, "outer diameter, um (instead of --zones)");
  zones->excludes(diameter);
  design->add_flag("--opaque-zones", p.bOpaqueZones, "pinholes on the even (opaque) zones instead of the odd");
  design->add_option("--ratio", p.dRatio, "pinhole diameter / local zone width")->capture_default_str();
  design->add_option("--density", p.dDensity, "open-area fraction of each zone")->capture_default_str();
  design->add_option("--placement", placement, "rings or random")->check(CLI::IsMember({"rings", "random"}))
      ->capture_default_str();
  design->add_option("--seed", p.nSeed, "seed of the random phase and draws")->capture_default_str();
  design->add_option("--apodisation", apodisation, "density across the radius: uniform, gaussian or hann")
      ->check(CLI::IsMember({"uniform", "gaussian", "hann"}))->capture_default_str();
  design->add_option("--sigma", p.dGaussianSigma, "Gaussian width, a fraction of the radius")->capture_default_str();
  design->add_option("--min-diameter", p.dMinDiameter, "smallest pinhole the writer makes, um");
  design->add_option("--min-gap", p.dMinGap, "least clearance between pinholes, um");
  design->add_option("--min-diameter-px", minDiameterPx, "the same in pixels of --pixel");
  design->add_option("--min-gap-px", minGapPx, "the same in pixels of --pixel");
  design->add_option("--below-limit", below, "zones whose pinholes are too small: drop, or clamp to the smallest")
      ->check(CLI::IsMember({"drop", "clamp"}))->capture_default_str();
  design->add_option("--pixel", pixel, "pixel size of the writer, um")->check(CLI::PositiveNumber)
      ->capture_default_str();
  design->add_option("--tile", tile, "tile edge, pixels")->check(CLI::Range(1, 1000000))->capture_default_str();
  design->add_option("--margin", margin, "tile margin, pixels")->check(CLI::Range(0, 1000000))->capture_default_str();
  design->add_option("--block-x", blockX, "tiles per render block along x")->check(CLI::Range(1, 100000))
      ->capture_default_str();
  design->add_option("--block-y", blockY, "tiles per render block along y")->check(CLI::Range(1, 100000))
      ->capture_default_str();
  design->add_option("--border", border, "room around the sieve, um")->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  design->add_flag("--json", json, "print the summary as one JSON object");
  bool quiet = false;
  design->add_flag("-q,--quiet", quiet, "no progress on a terminal");

  std::string checkCircles, plot;
  double wavelength = 0, focal = 0, range = 0;
  int points = 401, threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool checkJson = false;
  CLI::App* check = app.add_subcommand("check", "the on-axis intensity around the focal length");
  check->add_option("CIRCLES", checkCircles, "circle list (x y r in um)")->required()->check(CLI::ExistingFile);
  check->add_option("--wavelength", wavelength, "wavelength, um")->required()->check(CLI::PositiveNumber);
  check->add_option("--focal", focal, "focal length, um")->required()->check(CLI::PositiveNumber);
  check->add_option("--range", range, "distances f (1 - R) to f (1 + R); default 20 depths of focus each side")
      ->check(CLI::Range(0.0, 0.99));
  check->add_option("--points", points, "distances computed")->check(CLI::Range(3, 100000))->capture_default_str();
  check->add_option("--plot", plot, "draw the curve into this PNG");
  std::string fidelity;
  check->add_option("--fidelity", fidelity,
                    "the disc fidelity report of halvex-tiles --fidelity for this list: use the pinholes as rasterised")
      ->check(CLI::ExistingFile);
  check->add_option("--threads", threads, "threads")->check(CLI::Range(1, 64));
  check->add_flag("--json", checkJson, "print the result as one JSON object");
  bool checkQuiet = false;
  check->add_flag("-q,--quiet", checkQuiet, "no progress on a terminal");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (design->parsed()) {
    if (p.nZones == 0 && p.dDiameter == 0) {
      std::fprintf(stderr, "halvex-sieve design: give --zones or --diameter\n");
      return 2;
    }
    p.placement = placement == "random" ? sieve::Placement::Random : sieve::Placement::Rings;
    p.apodisation = apodisation == "gaussian" ? sieve::Apodisation::Gaussian
                    : apodisation == "hann"   ? sieve::Apodisation::Hann
                                              : sieve::Apodisation::Uniform;
    p.belowLimit = below == "clamp" ? sieve::BelowLimit::Clamp : sieve::BelowLimit::Drop;
    return Design(p, circles, settings, pixel, minDiameterPx, minGapPx, tile, margin, blockX, blockY, border, json,
                  quiet);
  }
  return Check(checkCircles, wavelength, focal, range, points, plot, fidelity, threads, checkJson, checkQuiet);
}

}  // namespace halvex
