#include "sieve/design.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <numbers>
#include <random>
#include <unordered_map>

#include "platform/workers.h"

namespace halvex::sieve {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kMostZones = 1000000;

std::atomic<bool> g_placeWithoutGap{false};

// Uniform in [0, 1) from the 53 high bits: the same numbers on every
// platform (the standard fixes mt19937_64, not its distributions).
double Uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }

Error Invalid(const char* field, double value, const char* must) {
  return Error::SieveParamsInvalid(field, must, value);
}

Error Check(const DesignParams& p) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  auto nonNegative = [](double v) { return std::isfinite(v) && v >= 0; };
  if (!positive(p.dWavelength)) return Invalid("--wavelength", p.dWavelength, "must be a positive length in um");
  if (!positive(p.dFocal)) return Invalid("--focal", p.dFocal, "must be a positive length in um");
  if (p.nZones < 0 || p.nZones > kMostZones) return Invalid("--zones", p.nZones, "must be from 1 to 1000000");
  if (p.nZones == 0 && !positive(p.dDiameter)) {
    return Invalid("--diameter", p.dDiameter, "must be a positive length in um (or give --zones)");
  }
  if (!positive(p.dRatio) || p.dRatio > 10) return Invalid("--ratio", p.dRatio, "must be above 0 and at most 10");
  if (!positive(p.dDensity) || p.dDensity > 1) return Invalid("--density", p.dDensity, "must be above 0 and at most 1");
  if (!positive(p.dGaussianSigma)) return Invalid("--sigma", p.dGaussianSigma, "must be positive");
  if (!nonNegative(p.dMinDiameter)) return Invalid("--min-diameter", p.dMinDiameter, "must be 0 or more");
  if (!nonNegative(p.dMinGap)) return Invalid("--min-gap", p.dMinGap, "must be 0 or more");
  return {};
}

// Pinholes already placed, for the gap test of random draws. A sieve's
// pinholes run from a wide one at the centre to ones a hundred times
// narrower at the edge, so one cell size would either hold thousands of the
// narrow ones or miss the wide ones: each pinhole is filed on the level whose
// cells (a power of two um) are the first as wide as it and the gap, and a
// draw looks on every level in use at the cells within its reach.
class Grid {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The pinhole of `all` filed here that p comes closer to than the gap, or
  // kNone.
  std::size_t Conflict(const std::vector<Pinhole>& all, const Pinhole& p, double gap) const {
    std::size_t conflict = kNone;
    Visit(all, p, gap, [&](std::size_t k, const Pinhole& q) {
      const double dx = p.x - q.x, dy = p.y - q.y, least = (p.d + q.d) / 2 + gap;
      if (dx * dx + dy * dy >= least * least) return true;
      conflict = k;
      return false;
    });
    return conflict;
  }
  // The least edge-to-edge gap between p and the pinholes of `all` filed
  // here that come closer to it than `within`, or INFINITY.
  double Least(const std::vector<Pinhole>& all, const Pinhole& p, double within) const {
    double least = INFINITY;
    Visit(all, p, within, [&](std::size_t, const Pinhole& q) {
      const double gap = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)) - (p.d + q.d) / 2;
      if (gap < within) least = std::min(least, gap);
      return true;
    });
    return least;
  }
  // Room for `pinholes`, so that filing them grows nothing.
  void Reserve(std::size_t pinholes) {
    next_.reserve(pinholes);
    cells_.reserve(pinholes);
  }
  void Add(std::size_t index, const Pinhole& p, double gap) {
    const int level = std::ilogb(p.d + gap) + 1;  // 2^level > d + gap
    auto in = std::find_if(levels_.begin(), levels_.end(), [level](const Level& l) { return l.n == level; });
    if (in == levels_.end()) in = levels_.insert(levels_.end(), Level{level, INFINITY, 0});
    const double rho = std::hypot(p.x, p.y);
    in->dInner = std::min(in->dInner, rho - p.d / 2);
    in->dOuter = std::max(in->dOuter, rho + p.d / 2);
    // Each cell keeps its last pinhole; each pinhole the one filed before it
    // in the same cell.
    if (next_.size() <= index) next_.resize(index + 1, kNone);
    const auto [at, fresh] = cells_.try_emplace(Key(level, Cell(p.x, level), Cell(p.y, level)), index);
    if (!fresh) {
      next_[index] = at->second;
      at->second = index;
    }
  }

 private:
  // Hands `seen` each pinhole of `all` filed here whose edge may lie within
  // `within` of p's, until it answers false.
  template <typename Seen>
  void Visit(const std::vector<Pinhole>& all, const Pinhole& p, double within, Seen&& seen) const {
    const double rho = std::hypot(p.x, p.y);
    for (const Level& in : levels_) {
      // Levels whose pinholes all lie in another annulus are passed by: the
      // wide inner ones, once the draws are further out.
      if (rho - p.d / 2 - within >= in.dOuter || rho + p.d / 2 + within <= in.dInner) continue;
      const int level = in.n;
      const double cell = std::ldexp(1.0, level);
      // A pinhole filed here is narrower than `cell`, so only centres within
      // half of p, the distance and half a cell can come that near.
      const double reach = p.d / 2 + within + cell / 2;
      const long long i0 = Cell(p.x - reach, level), i1 = Cell(p.x + reach, level);
      const long long j0 = Cell(p.y - reach, level), j1 = Cell(p.y + reach, level);
      for (long long i = i0; i <= i1; ++i)
        for (long long j = j0; j <= j1; ++j) {
          const auto found = cells_.find(Key(level, i, j));
          if (found == cells_.end()) continue;
          for (std::size_t k = found->second; k != kNone; k = next_[k]) {
            if (!seen(k, all[k])) return;
          }
        }
    }
  }
  static long long Cell(double v, int level) { return static_cast<long long>(std::floor(std::ldexp(v, -level))); }
  static std::uint64_t Key(int level, long long i, long long j) {
    return (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(j)) * 31 +
           static_cast<std::uint64_t>(level + 2000);
  }
  struct Level {
    int n;                  // cells of 2^n um
    double dInner, dOuter;  // the annulus its pinholes lie in
  };
  std::vector<Level> levels_;
  std::unordered_map<std::uint64_t, std::size_t> cells_;
  std::vector<std::size_t> next_;
};

// The pinholes of the zones that a pinhole of the zone being placed may
// still come near, each zone with its own grid. Zones lie in rings outward
// and their pinholes narrow outward (a zone's diameter is a ratio of its
// width, or the writer's least), so a zone left behind by more than the two
// diameters and the distance looked at stays behind for every zone after:
// it is let go. Memory is that of the few neighbouring zones, not of the
// sieve.
class Neighbours {
 public:
  // A zone of pinholes `d` wide whose centres lie from radius r0 out begins
  // (its pinholes numbered from `first` in the design); the zones before it
  // are held while their pinholes' edges may lie within `within` of its.
  void Begin(long long first, double r0, double r1, double d, double within) {
    while (!zones_.empty() && zones_.front().r1 + zones_.front().d / 2 + d / 2 + within <= r0) {
      held_ -= zones_.front().holes.size();
      zones_.pop_front();
    }
    zones_.push_back(Zone{first, r1, d, {}, {}});
  }
  // The number in the design of a pinhole that p comes closer to than the
  // gap, or -1.
  long long Conflict(const Pinhole& p, double gap) const {
    for (const Zone& z : zones_) {
      const std::size_t k = z.grid.Conflict(z.holes, p, gap);
      if (k != Grid::kNone) return z.first + static_cast<long long>(k);
    }
    return -1;
  }
  // The least edge-to-edge gap between p and the pinholes held that come
  // closer to it than `within`, or INFINITY.
  double Least(const Pinhole& p, double within) const {
    double least = INFINITY;
    for (const Zone& z : zones_) least = std::min(least, z.grid.Least(z.holes, p, within));
    return least;
  }
  // Files p in the zone begun last.
  void Add(const Pinhole& p, double gap) {
    Zone& z = zones_.back();
    z.holes.push_back(p);
    z.grid.Add(z.holes.size() - 1, p, gap);
    ++held_;
  }
  void Reserve(std::size_t pinholes) {
    zones_.back().holes.reserve(pinholes);
    zones_.back().grid.Reserve(pinholes);
  }
  const std::vector<Pinhole>& Current() const { return zones_.back().holes; }
  // Pinholes held, of every zone kept.
  std::size_t Held() const { return held_; }

 private:
  struct Zone {
    long long first;
    double r1, d;
    std::vector<Pinhole> holes;
    Grid grid;
  };
  std::deque<Zone> zones_;
  std::size_t held_ = 0;
};

}  // namespace

double ZoneRadius(int n, double wavelength, double focal) {
  const double nl = n * wavelength;
  return std::sqrt(nl * focal + nl * nl / 4);
}

int ZonesFor(double diameter, double wavelength, double focal) {
  const double r = diameter / 2;
  // r^2 = n l f + n^2 l^2 / 4: the positive root, rounded down.
  const double l = wavelength;
  double n = (-l * focal + std::sqrt(l * l * focal * focal + l * l * r * r)) / (l * l / 2);
  // Where the squares overflow, the same root without them.
  if (!std::isfinite(n)) n = 2 * (r / l) * (r / (std::hypot(focal, r) + focal));
  if (std::isnan(n)) n = kMostZones + 1.0;
  int zones = static_cast<int>(std::min(std::floor(n + 1e-9), static_cast<double>(kMostZones) + 1));
  while (zones > 0 && ZoneRadius(zones, wavelength, focal) > r * (1 + 1e-12)) --zones;
  return zones;
}

std::size_t BytesPerPinhole(Placement placement) { return placement == Placement::Rings ? 56 : 76; }

double AsWritten(double v, int decimals) {
  // Any double takes at most 1 + 309 + 1 + 4 characters in fixed notation.
  char text[320];
  const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
  double back = v;
  std::from_chars(text, end, back);
  return back;
}

void PlaceWithoutGapForTest(bool on) { g_placeWithoutGap.store(on); }

double Weight(Apodisation a, double rho, double sigma) {
  switch (a) {
    case Apodisation::Uniform: return 1;
    case Apodisation::Gaussian: return std::exp(-rho * rho / (2 * sigma * sigma));
    case Apodisation::Hann: return 0.5 * (1 + std::cos(kPi * std::min(rho, 1.0)));
  }
  return 1;
}

namespace {

// Whether zone n carries pinholes: the odd zones, or with opaque zones the
// even ones.
bool Carries(const DesignParams& p, int n) { return (n % 2 == 1) != p.bOpaqueZones; }

// The pinhole as the list writes it: its centre to 1 nm and its radius to
// 0.1 nm, the radius a step up where rounding would take it below the
// writer's least diameter.
Pinhole Written(const Pinhole& h, double leastDiameter) {
  double r = AsWritten(h.d / 2, 4);
  if (2 * r < leastDiameter) r = AsWritten(r + 1e-4, 4);
  return {AsWritten(h.x, 3), AsWritten(h.y, 3), 2 * r};
}

// The carrying zones' reports with their radii, pinhole size and the count
// each asks for, before anything is placed; the count is a double, as a
// zone may ask for more than a 64-bit integer holds (infinitely many, when
// the pinhole's area underflows). `densityAsked` is what the density asks
// for, without the central pinhole that is kept whatever it asks.
double PlanZones(const DesignParams& p, Sieve& out, long long& askNone, double& densityAsked) {
  double asked = 0;
  askNone = 0;
  densityAsked = 0;
  out.zones.reserve(static_cast<std::size_t>(out.nZones / 2 + 1));
  for (int n = 1; n <= out.nZones; ++n) {
    if (!Carries(p, n)) continue;
    ZoneReport z;
    z.n = n;
    z.r0 = ZoneRadius(n - 1, p.dWavelength, p.dFocal);
    z.r1 = ZoneRadius(n, p.dWavelength, p.dFocal);
    const double width = z.r1 - z.r0, middle = (z.r0 + z.r1) / 2;
    double d = p.dRatio * width;
    // The disc on the axis fills zone 1 at a ratio of 2; wider, it would
    // reach into the opaque zone 2.
    const bool centralClamped = n == 1 && d > 2 * z.r1;
    if (centralClamped) d = 2 * z.r1;
    if (d < p.dMinDiameter) {
      if (p.belowLimit == BelowLimit::Drop) {
        z.bDropped = true;
        ++out.nDropped;
        out.zones.push_back(z);
        continue;
      }
      d = p.dMinDiameter;
      z.bClamped = true;
      ++out.nClamped;
    }
    z.d = d;
    const double weight = Weight(p.apodisation, middle / out.dOuterRadius, p.dGaussianSigma);
    const double area = kPi * (z.r1 * z.r1 - z.r0 * z.r0);
    // Rounded half away from zero, as llround does. Zone 1's area over the
    // pinhole's is (2 r1 / d)^2, worked out so that a disc as wide as the
    // zone asks for exactly the density's share of one.
    double count =
        std::round(p.dDensity * weight * (n == 1 ? (2 * z.r1 / d) * (2 * z.r1 / d) : area / (kPi * d * d / 4)));
    if (std::isnan(count)) count = INFINITY;
    densityAsked += count;
    if (count == 0) ++askNone;
    if (n == 1) {
      // The central zone: one pinhole on the axis, whatever the density
      // asks (a rounding at the tie would otherwise take it away at a
      // ratio of 2).
      count = 1;
      out.central = centralClamped && d == 2 * z.r1 ? Central::Clamped : Central::Kept;
      out.dCentralDiameter = d;
    } else if (p.placement == Placement::Rings) {
      // Evenly on the zone's middle circle, chords no shorter than a
      // diameter and the gap.
      const double chord = (d + p.dMinGap) / (2 * middle);
      count = std::min(count, chord >= 1 ? 1 : std::floor(kPi / std::asin(chord)));
    }
    asked += count;
    z.nAsked = count < 0x1p62 ? static_cast<long long>(count) : LLONG_MAX;
    out.zones.push_back(z);
  }
  return asked;
}

Error TooLarge(double asked, double bytes, std::size_t bound, int zone = 0) {
  return Error::SieveTooLarge(asked, bytes < 0x1p62 ? static_cast<long long>(bytes) : LLONG_MAX,
                              static_cast<long long>(std::min<std::size_t>(bound, LLONG_MAX)), zone);
}

// What a pinhole of the zones held for the gap test costs: its record, its
// entry in its zone's grid (a node of the map and its bucket), and the line
// of text a sink makes of its zone.
constexpr std::size_t kBytesPerNearPinhole = sizeof(Pinhole) + 80 + 40;

// Places the pinholes zone by zone, each zone's handed to `sink` once it is
// placed. With `whole`, the memory bound is checked for every pinhole of the
// design at once (the caller keeps them); otherwise for the zones held for
// the gap test, before each zone.
Error Place(const DesignParams& p, Sieve& out, const ZoneSink& sink, const Progress& progress,
            const DesignLimits& limits, bool whole) {
  if (Error e = Check(p)) return e;
  const int zones = p.nZones > 0 ? p.nZones : ZonesFor(p.dDiameter, p.dWavelength, p.dFocal);
  if (zones < 1) return Invalid("--diameter", p.dDiameter, "holds not one zone at this wavelength and focal length");
  if (zones > kMostZones) return Invalid("--diameter", p.dDiameter, "holds more than 1000000 zones");
  out.nZones = zones;
  out.dOuterRadius = ZoneRadius(zones, p.dWavelength, p.dFocal);
  if (!std::isfinite(out.dOuterRadius)) {
    return Invalid("--focal", p.dFocal, "gives with --wavelength zones too wide for a number");
  }
  long long askNone = 0;
  double densityAsked = 0;
  const double asked = PlanZones(p, out, askNone, densityAsked);
  const double zoneBytes = static_cast<double>(out.zones.capacity() * sizeof(ZoneReport));
  const double bytes = asked * static_cast<double>(BytesPerPinhole(p.placement)) + zoneBytes;
  // A count beyond any number is refused whether the pinholes are kept or not.
  if ((whole || !std::isfinite(asked)) && !(bytes <= static_cast<double>(limits.nMaxBytes))) {
    return TooLarge(asked, bytes, limits.nMaxBytes);
  }
  // The central pinhole alone, kept whatever the density asks, is no sieve.
  if (densityAsked == 0) {
    return Error::SieveNoPinholes(out.nDropped, askNone);
  }
  out.nAsked = asked < 0x1p62 ? static_cast<long long>(asked) : LLONG_MAX;
  std::mt19937_64 rng(p.nSeed);
  Neighbours near;
  const bool guarded = !g_placeWithoutGap.load();
  long long placed = 0;  // pinholes of the zones before
  auto zone = out.zones.begin();
  for (int n = 1; n <= zones; ++n) {
    if (progress) progress(static_cast<double>(n - 1) / zones);
    if (limits.shouldStop && limits.shouldStop()) return SystemError(ErrorCode::WorkStopped, {}, 0);
    if (!Carries(p, n)) continue;
    ZoneReport& z = *zone++;
    if (z.bDropped) continue;
    const double middle = (z.r0 + z.r1) / 2, d = z.d;
    // Where the zone's centres lie: on the axis, on the middle circle, or
    // anywhere within the zone.
    const bool rings = n == 1 || p.placement == Placement::Rings;
    const double inner = n == 1 ? 0 : rings ? middle : z.r0, outer = n == 1 ? 0 : rings ? middle : z.r1;
    // Held for the gap check, and for the least gap within a diameter of it.
    near.Begin(placed, inner, outer, d, p.dMinGap + d);
    if (!whole) {
      const double held = static_cast<double>(near.Held()) + static_cast<double>(z.nAsked);
      const double need = held * static_cast<double>(kBytesPerNearPinhole) + zoneBytes;
      if (!(need <= static_cast<double>(limits.nMaxBytes))) return TooLarge(held, need, limits.nMaxBytes, n);
    }
    near.Reserve(static_cast<std::size_t>(z.nAsked));
    // The gap check of a pinhole as the list writes it: placed when its
    // centre lies within its zone (the axis for zone 1) and it comes no
    // closer than the gap to those placed; false otherwise.
    auto place = [&](const Pinhole& drawn) {
      const Pinhole hole = Written(drawn, p.dMinDiameter);
      const double rho = std::hypot(hole.x, hole.y);
      if (n == 1 ? rho != 0 : !(rho > z.r0 && rho < z.r1)) return false;
      const long long other = near.Conflict(hole, p.dMinGap);
      if (other >= 0) {
        if (guarded) return false;
        if (!out.bGapFailed) {
          out.bGapFailed = true;
          out.nCloseFirst = other + 1;
          out.nCloseSecond = placed + static_cast<long long>(near.Current().size()) + 1;
        }
      }
      out.dLeastGap = std::min(out.dLeastGap, near.Least(hole, p.dMinGap + hole.d));
      near.Add(hole, p.dMinGap);
      return true;
    };
    if (n == 1) {
      if (place({0, 0, d})) out.dCentralDiameter = near.Current().back().d;
    } else if (p.placement == Placement::Rings) {
      // From a random phase; a pinhole that fails the check is left out and
      // the others keep their places.
      const long long count = z.nAsked;
      const double phase = Uniform(rng) * 2 * kPi;
      for (long long k = 0; k < count; ++k) {
        const double t = phase + 2 * kPi * static_cast<double>(k) / static_cast<double>(count);
        place({middle * std::cos(t), middle * std::sin(t), d});
      }
    } else {
      // At random within the zone, each draw kept only when it passes the
      // check; a zone stops after 30 refusals in a row.
      for (int misses = 0; static_cast<long long>(near.Current().size()) < z.nAsked && misses < 30;) {
        const double rr = std::sqrt(z.r0 * z.r0 + Uniform(rng) * (z.r1 * z.r1 - z.r0 * z.r0));
        const double t = Uniform(rng) * 2 * kPi;
        if (!place({rr * std::cos(t), rr * std::sin(t), d})) {
          ++misses;
          ++out.nRejected;
          continue;
        }
        misses = 0;
      }
    }
    const std::vector<Pinhole>& holes = near.Current();
    z.nPinholes = static_cast<long long>(holes.size());
    placed += z.nPinholes;
    if (sink) {
      if (Error e = sink(z, holes)) return e;
    }
  }
  if (progress) progress(1);
  if (out.bGapFailed && !p.bKeepFailed) {
    return Error::PinholesTooClose(out.nCloseFirst, out.nCloseSecond, p.dMinGap, out.dLeastGap);
  }
  return {};
}

}  // namespace

Error Design(const DesignParams& p, Sieve& out, const Progress& progress, const DesignLimits& limits) {
  out = Sieve{};
  Error e;
  try {
    e = Place(
        p, out,
        [&out](const ZoneReport&, const std::vector<Pinhole>& holes) {
          if (out.pinholes.empty()) out.pinholes.reserve(static_cast<std::size_t>(out.nAsked));
          out.pinholes.insert(out.pinholes.end(), holes.begin(), holes.end());
          return Error{};
        },
        progress, limits, true);
  } catch (...) {
    e = ErrorOfCurrentException();
  }
  if (e) out = Sieve{};
  return e;
}

Error DesignByZones(const DesignParams& p, Sieve& out, const ZoneSink& sink, const Progress& progress,
                    const DesignLimits& limits) {
  out = Sieve{};
  Error e;
  try {
    e = Place(p, out, sink, progress, limits, false);
  } catch (...) {
    e = ErrorOfCurrentException();
  }
  if (e) out = Sieve{};
  return e;
}

bool AnyTooClose(const std::vector<Pinhole>& pinholes, double gap, std::size_t* first, std::size_t* second) {
  const std::size_t n = pinholes.size();
  if (n < 2) return false;
  // Cells as wide as all but the widest hundredth of the pinholes and the
  // gap (a sieve's few wide inner pinholes would make cells hold thousands
  // of the narrow ones). A pinhole that fits a cell is filed under the cell
  // of its centre and looks at that cell and the eight around it; a wider
  // one is filed under every cell within its reach of its centre (half its
  // diameter, the gap and half a cell), and looks at all of those.
  double cell = 0;
  {
    std::vector<double> widths(n);
    for (std::size_t i = 0; i < n; ++i) widths[i] = pinholes[i].d;
    const std::size_t rank = n - 1 - n / 100;
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(rank), widths.end());
    cell = std::max(widths[rank] + gap, 1e-9);
  }
  auto cellOf = [cell](double v) { return static_cast<long long>(std::floor(v / cell)); };
  auto key = [](long long i, long long j) {
    return static_cast<std::uint64_t>(i) << 32 ^ (static_cast<std::uint64_t>(j) & 0xFFFFFFFFu);
  };
  auto wide = [&](const Pinhole& p) { return p.d + gap > cell; };
  auto reach = [&](const Pinhole& p) { return p.d / 2 + gap + cell / 2; };
  // Counted first, so that the filing grows nothing.
  auto span = [&](double v, double r) { return static_cast<std::size_t>(cellOf(v + r) - cellOf(v - r) + 1); };
  std::size_t entries = 0;
  for (const Pinhole& p : pinholes) entries += wide(p) ? span(p.x, reach(p)) * span(p.y, reach(p)) : 1;
  std::vector<std::pair<std::uint64_t, std::size_t>> filed;
  filed.reserve(entries);
  for (std::size_t i = 0; i < n; ++i) {
    const Pinhole& p = pinholes[i];
    if (!wide(p)) {
      filed.emplace_back(key(cellOf(p.x), cellOf(p.y)), i);
      continue;
    }
    for (long long a = cellOf(p.x - reach(p)); a <= cellOf(p.x + reach(p)); ++a)
      for (long long b = cellOf(p.y - reach(p)); b <= cellOf(p.y + reach(p)); ++b) filed.emplace_back(key(a, b), i);
  }
  std::sort(filed.begin(), filed.end());
  // The pinholes filed under cells b0..b1 of row a, checked against
  // pinhole i. Keys of one row's cells are consecutive.
  auto look = [&](std::size_t i, long long a, long long b0, long long b1) {
    const Pinhole& p = pinholes[i];
    auto it = std::lower_bound(filed.begin(), filed.end(), std::pair{key(a, b0), std::size_t{0}});
    for (; it != filed.end() && it->first <= key(a, b1); ++it) {
      const std::size_t j = it->second;
      if (j == i) continue;
      const Pinhole& q = pinholes[j];
      const double dx = p.x - q.x, dy = p.y - q.y, least = (p.d + q.d) / 2 + gap;
      if (dx * dx + dy * dy < least * least) {
        if (first) *first = std::min(i, j);
        if (second) *second = std::max(i, j);
        return true;
      }
    }
    return false;
  };
  // In the order of the cells, so that the searches stay near each other.
  std::vector<bool> done(n, false);
  for (const auto& [k, i] : filed) {
    if (done[i]) continue;
    done[i] = true;
    const Pinhole& p = pinholes[i];
    const double r = wide(p) ? reach(p) : 0;
    const long long more = wide(p) ? 0 : 1;
    const long long b0 = cellOf(p.y - r) - more, b1 = cellOf(p.y + r) + more;
    if ((b0 < 0) != (b1 < 0)) {
      // A row's keys run on across zero only within one sign of b.
      for (long long a = cellOf(p.x - r) - more; a <= cellOf(p.x + r) + more; ++a) {
        if (look(i, a, b0, -1) || look(i, a, 0, b1)) return true;
      }
      continue;
    }
    for (long long a = cellOf(p.x - r) - more; a <= cellOf(p.x + r) + more; ++a) {
      if (look(i, a, b0, b1)) return true;
    }
  }
  return false;
}

namespace {

// Characters of v in fixed notation with `decimals` (0 to 4) decimals: the
// sign, the whole digits of v rounded, the point and the decimals.
std::size_t FixedLength(double v, int decimals) {
  constexpr double kHalfLast[] = {0.5, 0.05, 0.005, 0.0005, 0.00005};
  const double rounded = std::fabs(v) + kHalfLast[decimals];
  std::size_t digits = 1;
  for (double ten = 10; ten <= rounded && digits < 310; ten *= 10) ++digits;
  return (std::signbit(v) ? 1 : 0) + digits + 1 + static_cast<std::size_t>(decimals);
}

}  // namespace

std::string CircleListText(const std::vector<Pinhole>& pinholes) {
  // The text's length counted first, so that it is made without growing
  // (and copying) it; a count one short at a rounding that crosses a power
  // of ten is covered by the slack.
  std::size_t length = 64 + pinholes.size() / 256;
  for (const Pinhole& p : pinholes) length += FixedLength(p.x, 3) + FixedLength(p.y, 3) + FixedLength(p.d / 2, 4) + 3;
  std::string text;
  text.reserve(length);
  // Fixed notation by to_chars: correctly rounded, the same everywhere, and
  // not subject to the locale. Any double takes at most 1 + 309 + 1 + 4
  // characters.
  char line[3 * 320];
  for (const Pinhole& p : pinholes) {
    char* at = line;
    at = std::to_chars(at, line + 318, p.x, std::chars_format::fixed, 3).ptr;
    *at++ = ' ';
    at = std::to_chars(at, line + 2 * 318, p.y, std::chars_format::fixed, 3).ptr;
    *at++ = ' ';
    at = std::to_chars(at, line + 3 * 318, p.d / 2, std::chars_format::fixed, 4).ptr;
    *at++ = '\n';
    text.append(line, static_cast<std::size_t>(at - line));
  }
  return text;
}

double Reach(const Sieve& s) {
  double reach = s.dOuterRadius;
  for (const Pinhole& p : s.pinholes) reach = std::max(reach, EdgeFromAxis(p));
  return reach;
}

std::string SettingsText(const Sieve& s, double pixel, int tile, int margin, int blockX, int blockY, double border) {
  return SettingsText(Reach(s), pixel, tile, margin, blockX, blockY, border);
}

std::string SettingsText(double reach, double pixel, int tile, int margin, int blockX, int blockY, double border) {
  const double half = std::ceil(reach + border);
  char text[256];
  std::snprintf(text, sizeof text, "%.9g %.9g 1 %.9g %.9g %.9g\n%d %d %d %d\n", 2 * half, 2 * half, pixel, half, half,
                tile, margin, blockX, blockY);
  return text;
}

}  // namespace halvex::sieve
