#include "sieve/focus.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "platform/png.h"
#include "platform/workers.h"

namespace halvex::sieve {

namespace {

constexpr double kPi = std::numbers::pi;
// Table steps per turn of the phase at the nearest distance.
constexpr double kStepsPerTurn = 32;

// Adds the disc's area to the table over the u it covers: the density
// dA/du at each step's middle, times the step, then scaled so that the disc
// adds exactly pi a^2.
void Spread(const Pinhole& p, double du, std::vector<double>& table) {
  const double rho = std::hypot(p.x, p.y), a = p.d / 2;
  if (!(a > 0)) return;
  const double u0 = rho > a ? (rho - a) * (rho - a) : 0, u1 = (rho + a) * (rho + a);
  const auto first = static_cast<std::size_t>(u0 / du);
  const auto last = std::min(static_cast<std::size_t>(u1 / du), table.size() - 1);
  double sum = 0;
  if (first > last) return;
  const std::size_t from = first;
  thread_local std::vector<double> parts;
  parts.assign(last - first + 1, 0);
  for (std::size_t b = first; b <= last; ++b) {
    const double lo = std::max(u0, static_cast<double>(b) * du), hi = std::min(u1, static_cast<double>(b + 1) * du);
    if (hi <= lo) continue;
    const double u = (lo + hi) / 2, s = std::sqrt(u);
    double density;
    if (rho == 0 || s == 0) {
      density = s < a ? kPi : 0;
    } else {
      const double c = std::clamp((u + rho * rho - a * a) / (2 * rho * s), -1.0, 1.0);
      density = std::acos(c);
    }
    parts[b - from] = density * (hi - lo);
    sum += parts[b - from];
  }
  if (!(sum > 0)) return;
  const double scale = kPi * a * a / sum;
  for (std::size_t b = first; b <= last; ++b) table[b] += parts[b - from] * scale;
}

double ReachOf(const std::vector<Pinhole>& pinholes) {
  double reach = 0;
  for (const Pinhole& p : pinholes) reach = std::max(reach, EdgeFromAxis(p));
  return reach;
}

// Bytes of a table of `bins`, as a double: it may exceed any size_t.
double BytesOf(double bins) { return bins * static_cast<double>(sizeof(double)); }

std::size_t Saturated(double bytes) {
  return bytes < 0x1p63 ? static_cast<std::size_t>(bytes) : static_cast<std::size_t>(-1);
}

// The caller's tick while threads work: stop when asked, and tell the share
// done, from `from` over `span`, of `total` units counted in `done`.
std::function<void(WorkerGroup&)> Ticker(const FocusOptions& options, const Progress& progress,
                                         const std::atomic<std::size_t>& done, bool& stopped, double from,
                                         double span, std::size_t total) {
  if (!progress && !options.shouldStop) return {};
  return [&options, &progress, &done, &stopped, from, span, total](WorkerGroup& group) {
    if (!stopped && options.shouldStop && options.shouldStop()) {
      stopped = true;
      group.RequestStop();
    }
    if (progress) {
      progress(from + span * static_cast<double>(done.load()) / static_cast<double>(std::max<std::size_t>(total, 1)));
    }
  };
}

Error MakeTable(const PinholePass& pass, std::size_t n, double reach, double wavelength, const std::vector<double>& zs,
                const FocusOptions& options, ApertureTable& out, int* tableThreadsUsed, std::size_t* tableBytes,
                const Progress& progress) {
  out = ApertureTable{};
  out.dReach = reach;
  if (zs.empty() || n == 0) return {};
  out.dStep = TableStep(wavelength, zs);
  const double bins = TableBins(reach, out.dStep);
  const double bytes = BytesOf(bins);
  // No vector is larger than PTRDIFF_MAX bytes, whatever the bound.
  const double bound = std::min(static_cast<double>(options.nMaxTableBytes), static_cast<double>(PTRDIFF_MAX));
  if (!(bytes <= bound)) {
    return Error::FocusTableTooLarge(static_cast<long long>(std::min<std::size_t>(Saturated(bytes), LLONG_MAX)),
                                     static_cast<long long>(std::min<std::size_t>(options.nMaxTableBytes, LLONG_MAX)),
                                     reach, zs.empty() ? 0 : *std::min_element(zs.begin(), zs.end()));
  }
  const auto steps = static_cast<std::size_t>(bins);
  const int threads = std::clamp(options.nThreads, 1, 64);
  const int tableThreads = static_cast<int>(std::min(static_cast<double>(threads), std::floor(bound / bytes)));
  if (tableThreadsUsed) *tableThreadsUsed = tableThreads;
  if (tableBytes) *tableBytes = static_cast<std::size_t>(bytes);

  std::atomic<std::size_t> done{0};
  bool stopped = false;
  // Each table thread spreads its share of each chunk of the pinholes over a
  // table of its own; the tables are then added up.
  std::vector<std::vector<double>> tables(static_cast<std::size_t>(tableThreads));
  const std::size_t parts = tables.size();
  const double step = out.dStep;
  Error failed = pass([&](const std::vector<Pinhole>& pinholes) -> Error {
    const std::size_t count = pinholes.size();
    Error e = RunWorkers(
        tableThreads,
        [&](int k, WorkerGroup& group) {
          std::vector<double>& table = tables[static_cast<std::size_t>(k)];
          if (table.empty()) table.assign(steps, 0);
          const std::size_t from = count * static_cast<std::size_t>(k) / parts;
          const std::size_t to = count * (static_cast<std::size_t>(k) + 1) / parts;
          std::size_t told = 0;
          for (std::size_t i = from; i < to; ++i) {
            Spread(pinholes[i], step, table);
            if ((i - from) % 4096 == 4095) {
              done.fetch_add(4096);
              told += 4096;
              if (group.StopRequested()) return;
            }
          }
          done.fetch_add(to - from - told);
        },
        Ticker(options, progress, done, stopped, 0, 1, n));
    if (!e && stopped) e = SystemError(ErrorCode::WorkStopped, {}, 0);
    return e;
  });
  if (failed) return failed;
  if (stopped) return SystemError(ErrorCode::WorkStopped, {}, 0);
  for (std::vector<double>& table : tables) {
    if (table.empty()) table.assign(steps, 0);  // a thread that had no pinhole
  }
  std::vector<double>& table = tables[0];
  for (std::size_t k = 1; k < parts; ++k) {
    for (std::size_t b = 0; b < steps; ++b) table[b] += tables[k][b];
    std::vector<double>().swap(tables[k]);
  }
  out.area = std::move(table);
  return {};
}

Error SumTable(const ApertureTable& t, double wavelength, const std::vector<double>& zs, const FocusOptions& options,
               FocusCurve& curve, const Progress& progress) {
  curve.z = zs;
  curve.intensity.assign(zs.size(), 0);
  if (zs.empty() || t.area.empty()) return {};
  const int threads = std::clamp(options.nThreads, 1, 64);
  std::vector<double> raw(zs.size());
  std::atomic<std::size_t> done{0};
  bool stopped = false;
  Error failed = RunWorkers(
      threads,
      [&](int k, WorkerGroup& group) {
        const std::size_t count = zs.size(), all = static_cast<std::size_t>(threads);
        const std::size_t first = count * static_cast<std::size_t>(k) / all;
        const std::size_t end = count * (static_cast<std::size_t>(k) + 1) / all;
        for (std::size_t j = first; j < end; ++j) {
          if (group.StopRequested()) return;
          // Each bin's path r = sqrt(z^2 + u): the phase k (r - z), the
          // amplitude 1 / (lambda r) and the obliquity z / r.
          const double z = zs[j], wave = 2 * kPi / wavelength;
          std::complex<double> sum = 0;
          for (std::size_t b = 0; b < t.area.size(); ++b) {
            if (t.area[b] == 0) continue;
            const double u = (static_cast<double>(b) + 0.5) * t.dStep, r = std::sqrt(z * z + u);
            sum += std::polar(t.area[b] * z / (r * r * wavelength), wave * (u / (r + z)));
          }
          raw[j] = std::norm(sum);
          done.fetch_add(1);
        }
      },
      Ticker(options, progress, done, stopped, 0, 1, zs.size()));
  if (failed) return failed;
  if (stopped) return SystemError(ErrorCode::WorkStopped, {}, 0);
  const auto top = std::max_element(raw.begin(), raw.end());
  curve.dPeakRaw = *top;
  curve.dPeakZ = zs[static_cast<std::size_t>(top - raw.begin())];
  for (std::size_t j = 0; j < raw.size(); ++j) curve.intensity[j] = curve.dPeakRaw > 0 ? raw[j] / curve.dPeakRaw : 0;
  return {};
}

// Runs `work`, its exceptions made errors, `out` reset on failure.
template <typename T, typename F>
Error Guarded(T& out, F&& work) {
  Error e;
  try {
    e = work();
  } catch (...) {
    e = ErrorOfCurrentException();
  }
  if (e) out = T{};
  return e;
}

}  // namespace


double DepthOfFocus(double wavelength, double focal, double diameter) {
  return 2 * wavelength * (focal / diameter) * (focal / diameter);
}

ApertureFigures FiguresOf(const std::vector<Pinhole>& pinholes, double wavelength, double focal) {
  double reach = 0;
  for (const Pinhole& p : pinholes) {
    if (p.d > 0) reach = std::max(reach, EdgeFromAxis(p));
  }
  return FiguresOfReach(reach, wavelength, focal);
}

ApertureFigures FiguresOfReach(double reach, double wavelength, double focal) {
  ApertureFigures a;
  if (!(reach > 0)) return a;
  a.dDiameter = 2 * reach;
  a.dDepthOfFocus = DepthOfFocus(wavelength, focal, a.dDiameter);
  a.dFocalSpot = 1.22 * wavelength * focal / a.dDiameter;
  return a;
}


double TableStep(double wavelength, const std::vector<double>& zs) {
  const double nearest = zs.empty() ? 0 : *std::min_element(zs.begin(), zs.end());
  return 2 * wavelength * nearest / kStepsPerTurn;
}

double TableBins(double reach, double step) { return std::floor(reach * reach / step) + 2; }

std::size_t FocusTableBytes(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs) {
  return Saturated(BytesOf(TableBins(ReachOf(pinholes), TableStep(wavelength, zs))));
}

Error ApertureTableOf(const PinholePass& pass, std::size_t count, double reach, double wavelength,
                      const std::vector<double>& zs, const FocusOptions& options, ApertureTable& out,
                      const Progress& progress) {
  return Guarded(out, [&] {
    return MakeTable(pass, count, reach, wavelength, zs, options, out, nullptr, nullptr, progress);
  });
}

Error OnAxisOfTable(const ApertureTable& table, double wavelength, const std::vector<double>& zs,
                    const FocusOptions& options, FocusCurve& out, const Progress& progress) {
  out = FocusCurve{};
  return Guarded(out, [&] { return SumTable(table, wavelength, zs, options, out, progress); });
}

Error OnAxis(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs,
             const FocusOptions& options, FocusCurve& out, const Progress& progress) {
  return OnAxisInChunks([&pinholes](const PinholeVisit& visit) { return visit(pinholes); }, pinholes.size(),
                        ReachOf(pinholes), wavelength, zs, options, out, progress);
}

Error OnAxisInChunks(const PinholePass& pass, std::size_t count, double reach, double wavelength,
                     const std::vector<double>& zs, const FocusOptions& options, FocusCurve& out,
                     const Progress& progress) {
  out = FocusCurve{};
  return Guarded(out, [&]() -> Error {
    auto half = [&progress](double from) -> Progress {
      if (!progress) return {};
      return [&progress, from](double done) { progress(from + 0.5 * done); };
    };
    ApertureTable table;
    int tableThreads = 0;
    std::size_t tableBytes = 0;
    if (Error e = MakeTable(pass, count, reach, wavelength, zs, options, table, &tableThreads, &tableBytes, half(0))) {
      return e;
    }
    if (Error e = SumTable(table, wavelength, zs, options, out, half(0.5))) return e;
    out.nTableThreads = tableThreads;
    out.nTableBytes = tableBytes;
    return Error{};
  });
}


bool PlotPng(const FocusCurve& curve, double focal, std::vector<unsigned char>& png, int width, int height) {
  png.clear();
  if (width <= 0 || height <= 0) return false;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 255);
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    px[0] = r;
    px[1] = g;
    px[2] = b;
  };
  const int left = 40, right = width - 20, top = 20, bottom = height - 30;
  for (int x = left; x <= right; ++x) put(x, bottom, 0, 0, 0), put(x, top, 160, 160, 160);
  for (int y = top; y <= bottom; ++y) put(left, y, 0, 0, 0), put(right, y, 160, 160, 160);
  if (curve.z.size() < 2) return EncodePng(width, height, 3, rgb.data(), png);
  const double z0 = curve.z.front(), z1 = curve.z.back();
  auto xOf = [&](double z) { return left + static_cast<int>(std::lround((z - z0) / (z1 - z0) * (right - left))); };
  auto yOf = [&](double v) { return bottom - static_cast<int>(std::lround(v * (bottom - top))); };
  // The focal length as a red line, tenths of the peak as grey ticks.
  for (int y = top; y <= bottom; ++y) put(xOf(focal), y, 220, 40, 40);
  for (int t = 1; t < 10; ++t)
    for (int x = left - 4; x < left; ++x) put(x, yOf(t / 10.0), 0, 0, 0);
  for (std::size_t j = 1; j < curve.z.size(); ++j) {
    const int xa = xOf(curve.z[j - 1]), xb = xOf(curve.z[j]);
    const int ya = yOf(curve.intensity[j - 1]), yb = yOf(curve.intensity[j]);
    const int steps = std::max({std::abs(xb - xa), std::abs(yb - ya), 1});
    for (int s = 0; s <= steps; ++s) {
      const int x = xa + (xb - xa) * s / steps, y = ya + (yb - ya) * s / steps;
      put(x, y, 20, 60, 200);
      put(x, y + 1, 20, 60, 200);
    }
  }
  return EncodePng(width, height, 3, rgb.data(), png);
}

}  // namespace halvex::sieve
