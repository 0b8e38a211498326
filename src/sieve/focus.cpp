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

// How far the table reaches in u, and its step: one turn of the phase
// pi u / (lambda z) takes 2 lambda z of u, at the nearest z the finest.
struct Table {
  double dReach = 0;    // um from the axis to the farthest pinhole edge
  double dNearest = 0;  // um
  double dStep = 0;     // um^2 of u a step
  double dSteps = 0;    // the steps, a whole number (perhaps beyond any size_t)
};

double ReachOf(const std::vector<Pinhole>& pinholes) {
  double reach = 0;
  for (const Pinhole& p : pinholes) reach = std::max(reach, EdgeFromAxis(p));
  return reach;
}

Table TableFor(double reach, double wavelength, const std::vector<double>& zs) {
  Table t;
  t.dReach = reach;
  t.dNearest = zs.empty() ? 0 : *std::min_element(zs.begin(), zs.end());
  t.dStep = 2 * wavelength * t.dNearest / kStepsPerTurn;
  t.dSteps = std::floor(t.dReach * t.dReach / t.dStep) + 2;
  return t;
}

// Bytes of a table of `steps`, as a double: it may exceed any size_t.
double BytesOf(double steps) { return steps * static_cast<double>(sizeof(double)); }

std::size_t Saturated(double bytes) {
  return bytes < 0x1p63 ? static_cast<std::size_t>(bytes) : static_cast<std::size_t>(-1);
}

Error Sum(const PinholePass& pass, std::size_t n, double reach, double wavelength, const std::vector<double>& zs,
          const FocusOptions& options, FocusCurve& curve, const Progress& progress) {
  curve.z = zs;
  curve.intensity.assign(zs.size(), 0);
  if (zs.empty() || n == 0) return {};
  const Table t = TableFor(reach, wavelength, zs);
  const double bytes = BytesOf(t.dSteps);
  // No vector is larger than PTRDIFF_MAX bytes, whatever the bound.
  const double bound = std::min(static_cast<double>(options.nMaxTableBytes), static_cast<double>(PTRDIFF_MAX));
  if (!(bytes <= bound)) {
    return Error::FocusTableTooLarge(static_cast<long long>(std::min<std::size_t>(Saturated(bytes), LLONG_MAX)),
                                     static_cast<long long>(std::min<std::size_t>(options.nMaxTableBytes, LLONG_MAX)),
                                     t.dReach, t.dNearest);
  }
  const auto steps = static_cast<std::size_t>(t.dSteps);
  const int threads = std::clamp(options.nThreads, 1, 64);
  const int tableThreads = static_cast<int>(std::min(static_cast<double>(threads), std::floor(bound / bytes)));
  curve.nTableThreads = tableThreads;
  curve.nTableBytes = static_cast<std::size_t>(bytes);

  // The caller's tick: stop when asked, and tell the share done of a half.
  std::atomic<std::size_t> done{0};
  bool stopped = false;
  auto tick = [&](double from, std::size_t total) -> std::function<void(WorkerGroup&)> {
    if (!progress && !options.shouldStop) return {};
    return [&, from, total](WorkerGroup& group) {
      if (!stopped && options.shouldStop && options.shouldStop()) {
        stopped = true;
        group.RequestStop();
      }
      if (progress) progress(from + 0.5 * static_cast<double>(done.load()) / static_cast<double>(total));
    };
  };

  // Each table thread spreads its share of each chunk of the pinholes over a
  // table of its own; the tables are then added up.
  std::vector<std::vector<double>> tables(static_cast<std::size_t>(tableThreads));
  const std::size_t parts = tables.size();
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
            Spread(pinholes[i], t.dStep, table);
            if ((i - from) % 4096 == 4095) {
              done.fetch_add(4096);
              told += 4096;
              if (group.StopRequested()) return;
            }
          }
          done.fetch_add(to - from - told);
        },
        tick(0, n));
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

  std::vector<double> raw(zs.size());
  done = 0;
  failed = RunWorkers(
      threads,
      [&](int k, WorkerGroup& group) {
        const std::size_t count = zs.size(), all = static_cast<std::size_t>(threads);
        const std::size_t first = count * static_cast<std::size_t>(k) / all;
        const std::size_t end = count * (static_cast<std::size_t>(k) + 1) / all;
        for (std::size_t j = first; j < end; ++j) {
          if (group.StopRequested()) return;
          // Each step's path r = sqrt(z^2 + u): the phase k (r - z), the
          // amplitude 1 / (lambda r) and the obliquity z / r.
          const double z = zs[j], wave = 2 * kPi / wavelength;
          std::complex<double> sum = 0;
          for (std::size_t b = 0; b < steps; ++b) {
            if (table[b] == 0) continue;
            const double u = (static_cast<double>(b) + 0.5) * t.dStep, r = std::sqrt(z * z + u);
            sum += std::polar(table[b] * z / (r * r * wavelength), wave * (u / (r + z)));
          }
          raw[j] = std::norm(sum);
          done.fetch_add(1);
        }
      },
      tick(0.5, zs.size()));
  if (failed) return failed;
  if (stopped) return SystemError(ErrorCode::WorkStopped, {}, 0);
  const auto top = std::max_element(raw.begin(), raw.end());
  curve.dPeakRaw = *top;
  curve.dPeakZ = zs[static_cast<std::size_t>(top - raw.begin())];
  for (std::size_t j = 0; j < raw.size(); ++j) curve.intensity[j] = curve.dPeakRaw > 0 ? raw[j] / curve.dPeakRaw : 0;
  return {};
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

std::size_t FocusTableBytes(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs) {
  return Saturated(BytesOf(TableFor(ReachOf(pinholes), wavelength, zs).dSteps));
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
  Error e;
  try {
    e = Sum(pass, count, reach, wavelength, zs, options, out, progress);
  } catch (...) {
    e = ErrorOfCurrentException();
  }
  if (e) out = FocusCurve{};
  return e;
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
