/*
 * Works out how light passing a pinhole sieve adds up on its axis and across its focal plane.
 * Pinholes are first reduced to a table of open area against u, the squared distance from the
 * axis, and the later sums run over its bins instead of the pinholes. MakeTable fills the table
 * and SumTable turns it into a curve over z; the spot, efficiency and extra-focus figures reuse
 * the same table through AxisSum and FocalPlaneIntensity. The table's step must suit the nearest
 * distance summed, so the distances have to be known before the pinholes are spread. Plot draws
 * finished curves.
 */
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

// Lengths are in micrometres throughout, so u and the table's step are in square micrometres.
constexpr double kPi = std::numbers::pi;
// Table steps per turn of the phase at the nearest distance.
constexpr double kStepsPerTurn = 32;

// Adds the disc's area to the table over the u it covers: the density
// dA/du at each step's middle, times the step, then scaled so that the disc
// adds exactly pi a^2.
void Spread(const Pinhole& p, double du, std::vector<double>& table) {
  // The step must be above 0 and the table must have at least one bin, because the last index is
  // taken as size() - 1.
  const double rho = std::hypot(p.x, p.y), a = p.d / 2;
  if (!(a > 0)) return;
  // The disc covers u from (rho - a)^2 to (rho + a)^2, or from 0 when it holds the axis. With rho
  // 10, a 1 and a step of 8 that is 81 to 121, so bins 10 to 15 take a share.
  const double u0 = rho > a ? (rho - a) * (rho - a) : 0, u1 = (rho + a) * (rho + a);
  const auto first = static_cast<std::size_t>(u0 / du);
  // A disc reaching past the table has its end cut here, and the scaling below then puts its full
  // area in the bins that remain. One that starts past the table adds nothing.
  const auto last = std::min(static_cast<std::size_t>(u1 / du), table.size() - 1);
  double sum = 0;
  if (first > last) return;
  const std::size_t from = first;
  // The buffer is kept per thread and reused, so spreading millions of pinholes does not allocate
  // for each one, and threads do not share it.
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
      // The circle of radius s lies inside the disc over a half-angle phi, and dA = 2 phi s ds =
      // phi du, so the density is phi itself. When the circle is wholly inside a disc that holds
      // the axis, the cosine falls below -1 and the clamp gives the full pi.
      const double c = std::clamp((u + rho * rho - a * a) / (2 * rho * s), -1.0, 1.0);
      density = std::acos(c);
    }
    parts[b - from] = density * (hi - lo);
    sum += parts[b - from];
  }
  if (!(sum > 0)) return;
  // Taking the density at the middle of a step is inexact, most of all at the disc's two edges.
  // The scaling removes that error from the total, which is why OpenArea can give the pinholes'
  // area by adding bins.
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
  // Converting a double that is too large for the integer is undefined, so 2^63 and above,
  // infinity and NaN give the largest size_t instead.
  return bytes < 0x1p63 ? static_cast<std::size_t>(bytes) : static_cast<std::size_t>(-1);
}

// The caller's tick while threads work: stop when asked, and tell the share
// done, from `from` over `span`, of `total` units counted in `done`.
std::function<void(WorkerGroup&)> Ticker(const FocusOptions& options, const Progress& progress,
                                         const std::atomic<std::size_t>& done, bool& stopped, double from,
                                         double span, std::size_t total) {
  // With nobody to tell and nothing to ask, no tick is made. Otherwise the tick holds references
  // to the caller's options, progress, count and flag, so these must outlive the RunWorkers call
  // it is given to.
  if (!progress && !options.shouldStop) return {};
  return [&options, &progress, &done, &stopped, from, span, total](WorkerGroup& group) {
    // Once a stop is asked for, shouldStop is not called again. The flag lets the caller tell a
    // stopped run from a finished one after the workers return.
    if (!stopped && options.shouldStop && options.shouldStop()) {
      stopped = true;
      group.RequestStop();
    }
    if (progress) {
      progress(from + span * static_cast<double>(done.load()) / static_cast<double>(std::max<std::size_t>(total, 1)));
    }
  };
}

// Here n is the number of pinholes over the whole pass, used for the progress share and to return
// early, and reach must cover the edge of the farthest pinhole, since it sets the table's length.
// No distances or no pinholes give an empty table without an error.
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
  // The test is negated so that NaN is refused along with sizes over the bound. A nearest distance
  // of 0, for example, makes the step 0 and the bin count infinite, and this must be caught before
  // the cast to size_t.
  if (!(bytes <= bound)) {
    return Error::FocusTableTooLarge(static_cast<long long>(std::min<std::size_t>(Saturated(bytes), LLONG_MAX)),
                                     static_cast<long long>(std::min<std::size_t>(options.nMaxTableBytes, LLONG_MAX)),
                                     reach, zs.empty() ? 0 : *std::min_element(zs.begin(), zs.end()));
  }
  const auto steps = static_cast<std::size_t>(bins);
  // This is at least 1, because one table has just been found to fit the same bound.
  const int tableThreads = TableThreads(bins, options);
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
          // The table is made on the thread's first chunk and kept for the following ones, so the
          // areas build up over the whole pass.
          if (table.empty()) table.assign(steps, 0);
          // The shares meet without gap or overlap whatever the remainder: 10 pinholes over 3
          // threads split as 0 to 3, 3 to 6 and 6 to 10.
          const std::size_t from = count * static_cast<std::size_t>(k) / parts;
          const std::size_t to = count * (static_cast<std::size_t>(k) + 1) / parts;
          std::size_t told = 0;
          for (std::size_t i = from; i < to; ++i) {
            Spread(pinholes[i], step, table);
            // Progress is counted and a stop looked for once in 4096 pinholes, which keeps the
            // threads from contending for the shared counter. A share of 10000 tells 8192 this way
            // and the remaining 1808 after the loop.
            if ((i - from) % 4096 == 4095) {
              done.fetch_add(4096);
              told += 4096;
              if (group.StopRequested()) return;
            }
          }
          done.fetch_add(to - from - told);
        },
        Ticker(options, progress, done, stopped, 0, 1, n));
    // A stopped run may come back without an error, so one is made here to end the pass. A real
    // failure is kept as it is.
    if (!e && stopped) e = SystemError(ErrorCode::WorkStopped, {}, 0);
    return e;
  });
  if (failed) return failed;
  // The flag is tested again so that a pass which does not hand on the visitor's error still
  // cannot yield a part-filled table.
  if (stopped) return SystemError(ErrorCode::WorkStopped, {}, 0);
  for (std::vector<double>& table : tables) {
    if (table.empty()) table.assign(steps, 0);  // a thread that had no pinhole
  }
  std::vector<double>& table = tables[0];
  for (std::size_t k = 1; k < parts; ++k) {
    for (std::size_t b = 0; b < steps; ++b) table[b] += tables[k][b];
    // Swapping with an empty vector gives the memory back as soon as the table is added, which
    // clear() would not do.
    std::vector<double>().swap(tables[k]);
  }
  out.area = std::move(table);
  return {};
}

// |U(z)|^2 of the table. Each bin's path r = sqrt(z^2 + u): the phase
// k (r - z), the amplitude 1 / (lambda r) and the obliquity z / r.
double AxisSum(const ApertureTable& t, double wavelength, double z) {
  const double wave = 2 * kPi / wavelength;
  std::complex<double> sum = 0;
  for (std::size_t b = 0; b < t.area.size(); ++b) {
    if (t.area[b] == 0) continue;
    const double u = (static_cast<double>(b) + 0.5) * t.dStep, r = std::sqrt(z * z + u);
    // The path difference r - z is taken as u / (r + z), which is equal but avoids subtracting two
    // nearly equal lengths. For z 100000 and u 10000 it is about 0.05, so a direct subtraction
    // would lose many of its digits, and the phase multiplies the error by 2 pi over the
    // wavelength.
    sum += std::polar(t.area[b] * z / (r * r * wavelength), wave * (u / (r + z)));
  }
  return std::norm(sum);
}

Error SumTable(const ApertureTable& t, double wavelength, const std::vector<double>& zs, const FocusOptions& options,
               FocusCurve& curve, const Progress& progress) {
  curve.z = zs;
  // With an empty table the curve still has one value for each distance, all of them 0.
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
          // Each thread writes its own range of raw, so the results need no lock. The scaling has
          // to wait until the workers are done, as the peak is not known before.
          raw[j] = AxisSum(t, wavelength, zs[j]);
          done.fetch_add(1);
        }
      },
      Ticker(options, progress, done, stopped, 0, 1, zs.size()));
  if (failed) return failed;
  if (stopped) return SystemError(ErrorCode::WorkStopped, {}, 0);
  const auto top = std::max_element(raw.begin(), raw.end());
  // The unscaled peak is kept beside the scaled curve, since two curves can be compared only by
  // it. Of equal peaks the first in zs is taken.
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
  // The work writes straight into out, so an error or exception halfway would leave it part
  // filled. The reset makes both kinds of failure look the same to the caller.
  if (e) out = T{};
  return e;
}

}  // namespace


double DepthOfFocus(double wavelength, double focal, double diameter) {
  // Twice the wavelength times the square of focal / diameter: 0.5 um at 100000 um with a 10000 um
  // sieve gives 2 x 0.5 x 100 = 100 um. The diameter must not be 0, which FiguresOfReach makes
  // sure of.
  return 2 * wavelength * (focal / diameter) * (focal / diameter);
}

ApertureFigures FiguresOf(const std::vector<Pinhole>& pinholes, double wavelength, double focal) {
  double reach = 0;
  for (const Pinhole& p : pinholes) {
    // A pinhole without width passes no light, so it must not widen the aperture.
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
  // The zone count leaves out the small (n lambda / 2)^2 term of the zone radius. A reach of 5000
  // um at 0.5 um and 100000 um gives 25000000 / 50000 = 500 zones, and so a bandwidth of 0.002.
  a.dZones = reach * reach / (wavelength * focal);
  a.dBandwidth = 1 / a.dZones;
  return a;
}


double TableStep(double wavelength, const std::vector<double>& zs) {
  const double nearest = zs.empty() ? 0 : *std::min_element(zs.begin(), zs.end());
  // The phase is close to pi u / (lambda z), so one turn takes 2 lambda z of u. It turns fastest
  // at the nearest distance, and a step fine enough there serves the farther ones too. For 0.5 um
  // and 96000 um the step is 96000 / 32 = 3000 um^2.
  return 2 * wavelength * nearest / kStepsPerTurn;
}

// One bin holds reach^2 itself and one more is spare: a reach of 10 with a step of 8 gives
// floor(12.5) + 2 = 14 bins, the edge falling in bin 12. The count stays a double so that callers
// can hold it to a bound before casting.
double TableBins(double reach, double step) { return std::floor(reach * reach / step) + 2; }

int TableThreads(double bins, const FocusOptions& options) {
  // No vector is larger than PTRDIFF_MAX bytes, whatever the bound.
  const double bound = std::min(static_cast<double>(options.nMaxTableBytes), static_cast<double>(PTRDIFF_MAX));
  const double threads = std::clamp(options.nThreads, 1, 64);
  // Every thread needs a whole table, so memory may allow fewer threads than asked: tables of 800
  // MB under a bound of 2 GB leave 2. The result is 0 when not even one table fits.
  return static_cast<int>(std::clamp(std::floor(bound / BytesOf(bins)), 0.0, threads));
}

std::size_t FocusTableBytes(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs) {
  // This is the size of one table; a run on several table threads takes it once for each.
  return Saturated(BytesOf(TableBins(ReachOf(pinholes), TableStep(wavelength, zs))));
}

bool AddPinholes(const std::vector<Pinhole>& pinholes, ApertureTable& table, std::size_t maxBins) {
  if (!(table.dStep > 0)) return false;
  double reach = table.dReach;
  for (const Pinhole& p : pinholes) {
    if (p.d > 0) reach = std::max(reach, EdgeFromAxis(p));
  }
  const double bins = TableBins(reach, table.dStep);
  // The size is checked before anything is changed, so a refusal leaves the table as it was.
  if (!(bins <= static_cast<double>(maxBins))) return false;
  // A bin's place depends on the step alone, so growing the table at its end keeps the areas
  // already in it valid. The step therefore stays fixed however far the new pinholes reach.
  if (static_cast<double>(table.area.size()) < bins) table.area.resize(static_cast<std::size_t>(bins), 0);
  table.dReach = reach;
  for (const Pinhole& p : pinholes) Spread(p, table.dStep, table.area);
  return true;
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
  // The table's step was chosen for one wavelength and one nearest distance. Distances nearer than
  // that turn the phase faster than the bins can follow.
  out = FocusCurve{};
  return Guarded(out, [&] { return SumTable(table, wavelength, zs, options, out, progress); });
}

Error OnAxis(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs,
             const FocusOptions& options, FocusCurve& out, const Progress& progress) {
  // The whole list is passed as a single chunk, so both ways of calling share the same code and
  // give the same curve.
  return OnAxisInChunks([&pinholes](const PinholeVisit& visit) { return visit(pinholes); }, pinholes.size(),
                        ReachOf(pinholes), wavelength, zs, options, out, progress);
}

Error OnAxisInChunks(const PinholePass& pass, std::size_t count, double reach, double wavelength,
                     const std::vector<double>& zs, const FocusOptions& options, FocusCurve& out,
                     const Progress& progress) {
  out = FocusCurve{};
  return Guarded(out, [&]() -> Error {
    // Each of the two stages reports 0 to 1 and is mapped to its own half, so the caller sees one
    // rising share: 0.4 of the second stage is told as 0.7. Without a callback an empty one is
    // returned, which lets Ticker leave out its progress part.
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


// --- Figures of the focus ----------------------------------------------------

namespace {

// values[j] = at(j) for j < count, on threads, the caller's tick stopping
// the work when asked and telling the share done.
Error MapPoints(std::size_t count, const FocusOptions& options, const Progress& progress,
                const std::function<double(std::size_t)>& at, std::vector<double>& values) {
  values.assign(count, 0);
  if (count == 0) return {};
  // No more threads are started than there are points. The function is called from several threads
  // at once, so it may only read what it shares.
  const int threads = static_cast<int>(std::min<std::size_t>(std::clamp(options.nThreads, 1, 64), count));
  std::atomic<std::size_t> done{0};
  bool stopped = false;
  Error failed = RunWorkers(
      threads,
      [&](int k, WorkerGroup& group) {
        const std::size_t all = static_cast<std::size_t>(threads);
        const std::size_t first = count * static_cast<std::size_t>(k) / all;
        const std::size_t end = count * (static_cast<std::size_t>(k) + 1) / all;
        for (std::size_t j = first; j < end; ++j) {
          if (group.StopRequested()) return;
          values[j] = at(j);
          done.fetch_add(1);
        }
      },
      Ticker(options, progress, done, stopped, 0, 1, count));
  if (failed) return failed;
  if (stopped) return SystemError(ErrorCode::WorkStopped, {}, 0);
  return {};
}

// This share g satisfies g^2 = 1 - g, so one inner point of an interval is also an inner point of
// the next. On 0 to 1 the points are 0.382 and 0.618; cut to 0 to 0.618, the upper point falls at
// 0.382 again.
constexpr double kGolden = 0.6180339887498949;

// The x in [a, b] where f is highest, by golden section to a 1e-6 share of
// the interval; the best point seen and its value.
template <typename F>
std::pair<double, double> GoldenMax(F&& f, double a, double b) {
  double c = b - kGolden * (b - a), d = a + kGolden * (b - a);
  double fc = f(c), fd = f(d);
  // Each round costs one new value of f, and 30 rounds shrink the interval to 0.618^30, about 5e-7
  // of its width. The search assumes a single maximum between a and b; with several it may settle
  // on a lower one, so callers pass the neighbours of a sampled peak.
  for (int i = 0; i < 30; ++i) {
    if (fc >= fd) {
      b = d, d = c, fd = fc;
      c = b - kGolden * (b - a), fc = f(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + kGolden * (b - a), fd = f(d);
    }
  }
  return fc >= fd ? std::pair{c, fc} : std::pair{d, fd};
}

}  // namespace

double OpenArea(const ApertureTable& table) {
  double sum = 0;
  // Spread gives each disc its exact area, so this is the pinholes' area added up, and pinholes
  // that overlap count twice.
  for (const double a : table.area) sum += a;
  return sum;
}

ApertureTable Rebinned(const ApertureTable& table, double step) {
  ApertureTable out;
  out.dReach = table.dReach;
  out.dStep = table.dStep;
  if (!(table.dStep > 0) || !(step > table.dStep) || table.area.empty()) {
    out.area = table.area;
    return out;
  }
  // The factor is a whole number, rounded down, so that old bins are never split and the new step
  // does not exceed the one asked for. From a step of 8, asking for 30 gives a factor of 3 and a
  // step of 24.
  const double ratio = std::floor(step / table.dStep);
  const std::size_t factor = ratio < static_cast<double>(table.area.size()) ? static_cast<std::size_t>(ratio)
                                                                             : table.area.size();
  out.dStep = table.dStep * static_cast<double>(factor);
  // The length is rounded up so that leftover bins keep a place: 10 bins by a factor of 3 make 4,
  // the last holding a single old bin.
  out.area.assign((table.area.size() + factor - 1) / factor, 0);
  for (std::size_t b = 0; b < table.area.size(); ++b) out.area[b / factor] += table.area[b];
  return out;
}

ApertureTable ZonePlateTable(double reach, double wavelength, double focal, double step, double maxBins) {
  ApertureTable out;
  if (!(reach > 0) || !(step > 0) || !(wavelength > 0) || !(focal > 0)) return out;
  const double bins = TableBins(reach, step);
  // Too many bins, like unsound arguments, give an empty table, so the caller must test for that.
  if (!(bins <= maxBins)) return out;
  out.dStep = step;
  out.dReach = reach;
  out.area.assign(static_cast<std::size_t>(bins), 0);
  const double end = reach * reach;
  // Zone n spans u from u(n - 1) to u(n); an annulus covers pi of area a
  // unit of u, so each bin takes pi times its overlap with an open zone.
  auto u = [&](double n) { return n * wavelength * focal + (n * wavelength / 2) * (n * wavelength / 2); };
  // The odd zones are the open ones, starting with zone 1 at u = 0. The last one is cut at
  // reach^2, so it may be open over part of its width only.
  for (double n = 1; u(n - 1) < end; n += 2) {
    const double lo = u(n - 1), hi = std::min(u(n), end);
    const auto first = static_cast<std::size_t>(lo / step);
    const auto last = std::min(static_cast<std::size_t>(hi / step), out.area.size() - 1);
    for (std::size_t b = first; b <= last; ++b) {
      const double a = std::max(lo, static_cast<double>(b) * step);
      const double c = std::min(hi, static_cast<double>(b + 1) * step);
      if (c > a) out.area[b] += kPi * (c - a);
    }
  }
  return out;
}

double OnAxisIntensity(const ApertureTable& table, double wavelength, double z) {
  return AxisSum(table, wavelength, z);
}

double BesselJ0(double x) {
  // The function is even, so the sign is dropped. Two fits meet at 3: a polynomial in (x / 3)^2
  // below, and above it a cosine with a corrected amplitude and phase that decays as 1 / sqrt(x).
  x = std::fabs(x);
  if (x <= 3) {
    const double y = (x / 3) * (x / 3);
    return 1 + y * (-2.2499997 + y * (1.2656208 + y * (-0.3163866 + y * (0.0444479 + y * (-0.0039444 +
                                                                                          y * 0.0002100)))));
  }
  const double y = 3 / x;
  const double f0 = 0.79788456 + y * (-0.00000077 + y * (-0.00552740 + y * (-0.00009512 + y * (0.00137237 +
                                                     y * (-0.00072805 + y * 0.00014476)))));
  const double t0 = x - 0.78539816 + y * (-0.04166397 + y * (-0.00003954 + y * (0.00262573 + y * (-0.00054125 +
                                                         y * (-0.00029333 + y * 0.00013558)))));
  return f0 * std::cos(t0) / std::sqrt(x);
}

double FocalPlaneIntensity(const ApertureTable& t, double wavelength, double z, double rho) {
  // J0(0) is 1, so the sum below would come to the same value on the axis; this saves a Bessel
  // function for each bin.
  if (rho == 0) return AxisSum(t, wavelength, z);
  const double wave = 2 * kPi / wavelength, rho2 = rho * rho;
  std::complex<double> sum = 0;
  for (std::size_t b = 0; b < t.area.size(); ++b) {
    if (t.area[b] == 0) continue;
    // The table knows areas by radius only, so each bin is treated as spread evenly around its
    // ring. The result is a profile that depends on rho alone, not on the direction in the plane.
    const double u = (static_cast<double>(b) + 0.5) * t.dStep, r = std::sqrt(z * z + u + rho2);
    // The phase from z, k (R - z), and the azimuth's mean of exp(-i k s
    // rho cos(phi) / R).
    const double j0 = BesselJ0(wave * std::sqrt(u) * rho / r);
    sum += std::polar(t.area[b] * z / (r * r * wavelength) * j0, wave * ((u + rho2) / (r + z)));
  }
  return std::norm(sum);
}

AxialPeak PeakBetween(const ApertureTable& table, double wavelength, double from, double to, int points) {
  AxialPeak best;
  points = std::max(points, 3);
  if (!(to > from)) {
    best.dZ = from;
    best.dIntensity = AxisSum(table, wavelength, from);
    return best;
  }
  // The samples must be close enough to land on the main peak, as the refinement looks only
  // between the best sample's two neighbours. From 90 to 110 with 21 points the step is 1, and a
  // best sample at 100 is refined within 99 to 101.
  const double step = (to - from) / (points - 1);
  int at = 0;
  for (int k = 0; k < points; ++k) {
    const double z = from + step * k, v = AxisSum(table, wavelength, z);
    if (k == 0 || v > best.dIntensity) best = {z, v}, at = k;
  }
  const auto [z, v] = GoldenMax([&](double x) { return AxisSum(table, wavelength, x); },
                                from + step * std::max(at - 1, 0), from + step * std::min(at + 1, points - 1));
  // The refined point replaces the sample only when it is higher, so the search cannot make the
  // answer worse.
  if (v > best.dIntensity) best = {z, v};
  return best;
}

Error FocalSpotOf(const ApertureTable& table, double wavelength, double z, const FocusOptions& options,
                  FocalSpot& out) {
  out = FocalSpot{};
  return Guarded(out, [&]() -> Error {
    out.dZ = z;
    if (table.area.empty() || !(table.dReach > 0) || !(z > 0)) return {};
    // Samples at 1/32 of the uniform lens's dark ring, a ring at a time,
    // until the first minimum is found (at most 12 rings out) and the
    // profile passes twice it and four rings.
    constexpr std::size_t kPerRing = 32, kMostRings = 12;
    const double h = 1.22 * wavelength * z / (2 * table.dReach) / kPerRing;
    auto at = [&](double rho) { return FocalPlaneIntensity(table, wavelength, z, rho); };
    std::vector<double>& v = out.intensity;
    // Here dark is the index of the first minimum, 0 while none is found. Sampling starts with
    // three rings, 97 points, and adds 32 at a time up to 385; if no minimum shows by then, want
    // stops growing and the loop ends.
    std::size_t dark = 0, want = 3 * kPerRing + 1;
    while (v.size() < want) {
      std::vector<double> more;
      const std::size_t from = v.size();
      if (Error e = MapPoints(want - from, options, {},
                              [&](std::size_t j) { return at(h * static_cast<double>(from + j)); }, more)) {
        return e;
      }
      v.insert(v.end(), more.begin(), more.end());
      // The search starts over in each round, because the last sample of one batch can be judged
      // only once the next batch supplies its right-hand neighbour.
      for (std::size_t j = std::max<std::size_t>(dark ? v.size() : 1, 1); !dark && j + 1 < v.size(); ++j) {
        if (v[j] < v[j - 1] && v[j] <= v[j + 1]) dark = j;
      }
      if (dark) {
        // Twice the dark radius has to lie within the samples for the second power figure. A
        // minimum at index 100 asks for 222 samples, and one at 33 is held up to the 129 of four
        // rings.
        want = std::max<std::size_t>(dark * 22 / 10 + 2, 4 * kPerRing + 1);
      } else if (v.size() < kMostRings * kPerRing + 1) {
        want = v.size() + kPerRing;
      }
    }
    out.rho.resize(v.size());
    for (std::size_t j = 0; j < v.size(); ++j) out.rho[j] = h * static_cast<double>(j);
    out.dPeak = v[0];
    if (!(out.dPeak > 0)) return {};
    // Half the peak: bisection within the first step that falls below it.
    for (std::size_t j = 1; j < v.size(); ++j) {
      if (v[j] >= out.dPeak / 2) continue;
      // This is the first sample below half, so the one before it is at or above half and the two
      // enclose the crossing.
      double a = out.rho[j - 1], b = out.rho[j];
      for (int i = 0; i < 40; ++i) {
        const double m = (a + b) / 2;
        (at(m) >= out.dPeak / 2 ? a : b) = m;
      }
      // Both ends have closed in on the half-peak radius, so their sum is the full width.
      out.dFwhm = a + b;
      break;
    }
    if (!dark) return {};
    // The minimum is found as the maximum of the negated profile, which is why low comes back
    // negative and is negated again for the level.
    const auto [rd, low] = GoldenMax([&](double x) { return -at(x); }, out.rho[dark - 1], out.rho[dark + 1]);
    out.dDarkRing = rd;
    out.dDarkRingLevel = -low / out.dPeak;
    // Power within rho: trapezoids of 2 pi rho I over the samples, the last
    // part step to rho with the intensity there.
    std::vector<double> within(v.size(), 0);
    for (std::size_t j = 1; j < v.size(); ++j) {
      // The factor 2 pi of the ring and the 1/2 of the trapezoid make the pi h here.
      within[j] = within[j - 1] + kPi * h * (out.rho[j - 1] * v[j - 1] + out.rho[j] * v[j]);
    }
    auto power = [&](double rho) {
      const auto j = std::min(static_cast<std::size_t>(rho / h), v.size() - 1);
      return within[j] + kPi * (rho - out.rho[j]) * (out.rho[j] * v[j] + rho * at(rho));
    };
    out.dPower1 = power(rd);
    // When the profile ends before twice the dark radius, the figure is 0 rather than a guess
    // beyond the samples.
    out.dPower2 = 2 * rd <= out.rho.back() ? power(2 * rd) : 0;
    // The strongest maximum past the dark ring.
    std::size_t lobe = 0;
    for (std::size_t j = dark + 1; j + 1 < v.size(); ++j) {
      if (v[j] >= v[j - 1] && v[j] >= v[j + 1] && (!lobe || v[j] > v[lobe])) lobe = j;
    }
    if (lobe) {
      const auto [rl, top] = GoldenMax(at, out.rho[lobe - 1], out.rho[lobe + 1]);
      // The sampled maximum stands in where the refinement found nothing higher, and the radius
      // below follows the same choice.
      out.dSideLobe = std::max(top, v[lobe]) / out.dPeak;
      out.dSideLobeRadius = top >= v[lobe] ? rl : out.rho[lobe];
    }
    return {};
  });
}

Error FocusFiguresOf(const ApertureTable& table, double wavelength, double from, double to, int points,
                     const FocusOptions& options, FocusFigures& out) {
  out = FocusFigures{};
  return Guarded(out, [&]() -> Error {
    if (table.area.empty() || !(table.dStep > 0)) return {};
    out.peak = PeakBetween(table, wavelength, from, to, points);
    // The spot is taken at the refined peak and not at the nominal focal length, so the peak has
    // to be found first.
    if (Error e = FocalSpotOf(table, wavelength, out.peak.dZ, options, out.spot)) return e;
    out.dApertureArea = kPi * table.dReach * table.dReach;
    out.dOpenArea = OpenArea(table);
    // The averaged transmission of bin b is A_b / (pi du); its power there
    // is that squared times the bin's pi du.
    double averaged = 0;
    for (const double a : table.area) averaged += a * a / (kPi * table.dStep);
    if (out.dOpenArea > 0) {
      // A fully open bin has A_b = pi du and keeps all its power, while a half-open one keeps half
      // of what passes it and scatters the rest. Rounding or overlapping pinholes can push the sum
      // past the open area, so the share is held at 0 or more.
      out.dScattered = std::max(0.0, 1 - averaged / out.dOpenArea);
      out.dOfPassing = out.spot.dPower1 / out.dOpenArea;
    }
    // The same power within the dark ring is set here against the light falling on the whole disc,
    // and above against the light that passes the pinholes.
    if (out.dApertureArea > 0) out.dEfficiency = out.spot.dPower1 / out.dApertureArea;
    return {};
  });
}

double ScanTableStep(double wavelength, double focal, const FociScanOptions& scan) {
  // The step grows in proportion to the distance, so doubling the nearest distance doubles the
  // step. At 0.5 um, a focal length of 100000 um and a dFrom of 0.2 it is 1250 um^2 instead of
  // 625.
  return TableStep(wavelength, {2 * scan.dFrom * focal});
}

Error ScanFoci(const ApertureTable& table, double wavelength, double focal, const AxialPeak& main,
               const FociScanOptions& scan, const FocusOptions& options, FociScan& out, const Progress& progress) {
  out = FociScan{};
  return Guarded(out, [&]() -> Error {
    out.dFrom = scan.dFrom * focal;
    out.dTo = scan.dTo * focal;
    if (table.area.empty() || !(table.dReach > 0) || !(main.dIntensity > 0) || !(out.dTo > out.dFrom)) return {};
    // The scan sums bins of 1/16 turn at its nearest distance, half the
    // resolution of the curve's: the midpoint rule then errs by about
    // (pi / 8)^2 / 24, 0.6 % of the amplitude, against foci told to 5 %.
    const ApertureTable t = Rebinned(table, ScanTableStep(wavelength, focal, scan));
    // The scan runs in q = 1 / z, where a focus is about w = 2 lambda / D^2 wide wherever it lies.
    // Even steps in q therefore resolve near and far foci alike; a reach of 5000 um at 0.5 um
    // gives w = 1e-8 per um.
    const double reach = table.dReach, w = 2 * wavelength / (4 * reach * reach);
    const double q0 = 1 / out.dTo, q1 = 1 / out.dFrom, zones = reach * reach / (wavelength * focal);
    // Where the order m of the zones meets, from the centre's f / m to the
    // outer edge's, in q, with 3 w to spare; cut to the scan.
    struct Window {
      int m;
      double lo, hi;
    };
    std::vector<Window> windows;
    for (int m = 2; m <= 5; ++m) {
      // The outer zones bring an order to a point nearer the sieve than the central ones do. With
      // f 100000, 500 zones and 0.5 um, order 3 runs from 33333 um down to about 33167 um. An edge
      // at or below 0 stretches the window to the near end of the scan.
      const double edge = focal / m - zones * wavelength * (m * m - 1) / (4.0 * m);
      const double lo = std::max(q0, m / focal - 3 * w), hi = std::min(q1, (edge > 0 ? 1 / edge : q1) + 3 * w);
      if (lo < hi) windows.push_back({m, lo, hi});
    }
    auto orderOf = [&](double q) {
      int m = 0;
      for (const Window& win : windows) {
        // Windows can overlap, and then the order whose nominal place m / f is closer wins. 0
        // means that q belongs to no window.
        if (q >= win.lo && q <= win.hi && (!m || std::fabs(q * focal - win.m) < std::fabs(q * focal - m))) m = win.m;
      }
      return m;
    };
    // The runs of q to sample: the whole scan, or the windows (merged where
    // they meet) when it would be too much work or memory.
    std::vector<std::pair<double, double>> runs{{q0, q1}};
    const double bins = static_cast<double>(std::max<std::size_t>(t.area.size(), 1));
    // Each sample costs one term for each bin, and two doubles of memory: its q and its value.
    const double most = std::min(scan.dMaxTerms / bins, static_cast<double>(scan.nMaxBytes / (2 * sizeof(double))));
    auto pointsOf = [](const std::vector<std::pair<double, double>>& r, double dq) {
      double n = 0;
      for (const auto& [lo, hi] : r) n += std::floor((hi - lo) / dq) + 1;
      return n;
    };
    double dq = w / 2;
    if (pointsOf(runs, dq) > most) {
      out.bWindowed = true;
      runs.clear();
      for (const Window& win : windows) {
        // The windows come in order of m, so their lower ends do not fall and comparing with the
        // last run is enough to merge them. Without the merge a stretch would be sampled twice.
        if (!runs.empty() && win.lo <= runs.back().second) {
          runs.back().second = std::max(runs.back().second, win.hi);
        } else {
          runs.emplace_back(win.lo, win.hi);
        }
      }
      double length = 0;
      for (const auto& [lo, hi] : runs) length += hi - lo;
      // The step is widened until the samples fit. Each run can add a point beyond length / dq,
      // and the 3 held back per run leave room for that. If the count is still too high, the scan
      // returns no foci and no error.
      if (pointsOf(runs, dq) > most) dq = length / std::max(most - 3.0 * static_cast<double>(runs.size()), 1.0);
      if (pointsOf(runs, dq) > most || runs.empty()) return {};
    }
    // This is 0.5 at the full resolution and larger when the step had to be widened, so the caller
    // can judge how fine the scan was.
    out.dStepOfWidth = dq / w;
    std::vector<double> qs;
    std::vector<std::size_t> runStart;
    qs.reserve(static_cast<std::size_t>(pointsOf(runs, dq)));
    for (const auto& [lo, hi] : runs) {
      // The start of each run is kept because samples on either side of a gap are not neighbours
      // and must not be compared as such.
      runStart.push_back(qs.size());
      const double n = std::floor((hi - lo) / dq);
      for (double k = 0; k <= n; ++k) qs.push_back(lo + dq * k);
    }
    runStart.push_back(qs.size());
    out.nPoints = qs.size();
    std::vector<double> v;
    if (Error e = MapPoints(qs.size(), options, progress,
                            [&](std::size_t j) { return AxisSum(t, wavelength, 1 / qs[j]); }, v)) {
      return e;
    }
    // The local maxima within each run, away from the main focus: each
    // window's strongest, and those elsewhere that may reach the threshold.
    const double mainQ = 1 / main.dZ, bar = scan.dThreshold * main.dIntensity;
    // The list is indexed by the order itself, so slots 0 and 1 stay unused, and SIZE_MAX marks an
    // order with no maximum found.
    std::vector<std::size_t> named(6, SIZE_MAX), others;
    for (std::size_t r = 0; r + 1 < runStart.size(); ++r) {
      for (std::size_t j = runStart[r] + 1; j + 1 < runStart[r + 1]; ++j) {
        // Maxima within 12 widths of the main focus are passed over, so neither the focus itself
        // nor its close side lobes are listed as further foci.
        if (!(v[j] > v[j - 1] && v[j] >= v[j + 1]) || std::fabs(qs[j] - mainQ) <= 12 * w) continue;
        if (const int m = orderOf(qs[j])) {
          std::size_t& best = named[static_cast<std::size_t>(m)];
          if (best == SIZE_MAX || v[j] > v[best]) best = j;
        } else if (v[j] >= 0.8 * bar) {
          others.push_back(j);
        }
      }
    }
    // At most the strongest 64 others are refined.
    std::sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) { return v[a] > v[b]; });
    // The cut comes before the orders' own maxima are appended, so those are refined however many
    // others there are.
    if (others.size() > 64) others.resize(64);
    for (const std::size_t j : named) {
      if (j != SIZE_MAX) others.push_back(j);
    }
    for (const std::size_t j : others) {
      // The refinement runs outside MapPoints and its tick, so a stop has to be asked for here.
      if (options.shouldStop && options.shouldStop()) return SystemError(ErrorCode::WorkStopped, {}, 0);
      const auto [q, top] = GoldenMax([&](double x) { return AxisSum(t, wavelength, 1 / x); }, qs[j - 1],
                                      qs[j + 1]);
      AxialFocus f;
      f.dZ = top >= v[j] ? 1 / q : 1 / qs[j];
      f.dIntensity = std::max(top, v[j]);
      f.dRelative = f.dIntensity / main.dIntensity;
      // The order is looked up again because the refined point may have moved across the edge of a
      // window.
      f.nOrder = orderOf(1 / f.dZ);
      f.bAbove = f.dIntensity >= bar;
      // A focus of a known order is listed even when it is weak; one without an order must reach
      // the threshold. The warning is set only by those that reach it.
      if (!f.nOrder && !f.bAbove) continue;
      out.bWarning = out.bWarning || f.bAbove;
      out.foci.push_back(f);
    }
    std::sort(out.foci.begin(), out.foci.end(), [](const AxialFocus& a, const AxialFocus& b) { return a.dZ < b.dZ; });
    return {};
  });
}


namespace {

// A curve to draw: its values from 0 to 1 of the axis's height.
struct Series {
  // The distances are not copied, so the curve they belong to must live until the plot is drawn.
  const std::vector<double>* z;
  std::vector<double> value;
  std::uint8_t r, g, b;
};

bool Plot(const std::vector<Series>& series, double focal, std::vector<unsigned char>& png, int width, int height) {
  png.clear();
  if (width <= 0 || height <= 0) return false;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 255);
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Points outside the picture are dropped, so the lines, ticks and curves can be drawn without
    // checks of their own.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    px[0] = r;
    px[1] = g;
    px[2] = b;
  };
  const int left = 40, right = width - 20, top = 20, bottom = height - 30;
  for (int x = left; x <= right; ++x) put(x, bottom, 0, 0, 0), put(x, top, 160, 160, 160);
  for (int y = top; y <= bottom; ++y) put(left, y, 0, 0, 0), put(right, y, 160, 160, 160);
  // With fewer than two distances there is no scale for the axis, and the empty frame is written.
  if (series.empty() || series.front().z->size() < 2) return EncodePng(width, height, 3, rgb.data(), png);
  const std::vector<double>& zs = *series.front().z;
  // The first series sets the z axis for all of them. Its distances should run in order and its
  // two ends must differ, as their difference is the divisor below.
  const double z0 = zs.front(), z1 = zs.back();
  auto xOf = [&](double z) { return left + static_cast<int>(std::lround((z - z0) / (z1 - z0) * (right - left))); };
  auto yOf = [&](double v) {
    // Rows count downwards, so the value is taken off the bottom: in a picture 400 high, 0.5 lands
    // on row 370 - 175 = 195.
    return bottom - static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * (bottom - top)));
  };
  // The focal length as a red line, tenths of the axis as grey ticks.
  for (int y = top; y <= bottom; ++y) put(xOf(focal), y, 220, 40, 40);
  for (int t = 1; t < 10; ++t)
    for (int x = left - 4; x < left; ++x) put(x, yOf(t / 10.0), 0, 0, 0);
  for (const Series& s : series) {
    for (std::size_t j = 1; j < s.z->size() && j < s.value.size(); ++j) {
      const int xa = xOf((*s.z)[j - 1]), xb = xOf((*s.z)[j]);
      const int ya = yOf(s.value[j - 1]), yb = yOf(s.value[j]);
      // One step for each pixel of the longer side leaves no holes in the line, and the least of 1
      // keeps the division valid when both ends share a pixel.
      const int steps = std::max({std::abs(xb - xa), std::abs(yb - ya), 1});
      for (int k = 0; k <= steps; ++k) {
        const int x = xa + (xb - xa) * k / steps, y = ya + (yb - ya) * k / steps;
        put(x, y, s.r, s.g, s.b);
        put(x, y + 1, s.r, s.g, s.b);
      }
    }
  }
  return EncodePng(width, height, 3, rgb.data(), png);
}

}  // namespace

bool PlotPng(const FocusCurve& curve, double focal, std::vector<unsigned char>& png, int width, int height) {
  return Plot({Series{&curve.z, curve.intensity, 20, 60, 200}}, focal, png, width, height);
}

bool PlotPng(const FocusCurve& curve, const FocusCurve& reference, double focal, std::vector<unsigned char>& png,
             int width, int height) {
  // Each curve is stored scaled to its own peak, so both are brought to the higher of the two:
  // with peaks of 2 and 8 the first is drawn up to 0.25. If neither peak is above 0, the curve is
  // drawn alone.
  const double top = std::max(curve.dPeakRaw, reference.dPeakRaw);
  if (!(top > 0)) return PlotPng(curve, focal, png, width, height);
  auto scaled = [top](const FocusCurve& c) {
    std::vector<double> v(c.intensity);
    for (double& x : v) x *= c.dPeakRaw / top;
    return v;
  };
  // The reference comes first, so it lies under the curve and its distances set the axis.
  std::vector<Series> series{Series{&reference.z, scaled(reference), 170, 170, 170},
                             Series{&curve.z, scaled(curve), 20, 60, 200}};
  return Plot(series, focal, png, width, height);
}

}  // namespace halvex::sieve
