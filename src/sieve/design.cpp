#include "sieve/design.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <unordered_map>

namespace halvex::sieve {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kMostZones = 1000000;

// Uniform in [0, 1) from the 53 high bits: the same numbers on every
// platform (the standard fixes mt19937_64, not its distributions).
double Uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }

Error Invalid(const char* field, double value, const char* must) {
  Error e;
  e.code = ErrorCode::SieveParamsInvalid;
  e.sField = field;
  e.d[0] = value;
  e.sText = must;
  return e;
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

// Pinholes already placed, by grid cell, for the gap test of random draws.
class Grid {
 public:
  explicit Grid(double cell) : cell_(cell) {}
  bool Clear(const std::vector<Pinhole>& all, const Pinhole& p, double gap) const {
    const long long cx = Cell(p.x), cy = Cell(p.y);
    for (long long i = cx - 1; i <= cx + 1; ++i)
      for (long long j = cy - 1; j <= cy + 1; ++j) {
        const auto found = cells_.find(Key(i, j));
        if (found == cells_.end()) continue;
        for (const std::size_t k : found->second) {
          const Pinhole& q = all[k];
          const double reach = (p.d + q.d) / 2 + gap;
          if (std::hypot(p.x - q.x, p.y - q.y) < reach) return false;
        }
      }
    return true;
  }
  void Add(std::size_t index, const Pinhole& p) { cells_[Key(Cell(p.x), Cell(p.y))].push_back(index); }

 private:
  long long Cell(double v) const { return static_cast<long long>(std::floor(v / cell_)); }
  static std::uint64_t Key(long long i, long long j) {
    return static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(j);
  }
  double cell_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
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
  const double n = (-l * focal + std::sqrt(l * l * focal * focal + l * l * r * r)) / (l * l / 2);
  int zones = static_cast<int>(std::min(std::floor(n + 1e-9), static_cast<double>(kMostZones) + 1));
  while (zones > 0 && ZoneRadius(zones, wavelength, focal) > r * (1 + 1e-12)) --zones;
  return zones;
}

double Weight(Apodisation a, double rho, double sigma) {
  switch (a) {
    case Apodisation::Uniform: return 1;
    case Apodisation::Gaussian: return std::exp(-rho * rho / (2 * sigma * sigma));
    case Apodisation::Hann: return 0.5 * (1 + std::cos(kPi * std::min(rho, 1.0)));
  }
  return 1;
}

Error Design(const DesignParams& p, Sieve& out) {
  out = Sieve{};
  if (Error e = Check(p)) return e;
  const int zones = p.nZones > 0 ? p.nZones : ZonesFor(p.dDiameter, p.dWavelength, p.dFocal);
  if (zones < 1) return Invalid("--diameter", p.dDiameter, "holds not one zone at this wavelength and focal length");
  if (zones > kMostZones) return Invalid("--diameter", p.dDiameter, "holds more than 1000000 zones");
  out.nZones = zones;
  out.dOuterRadius = ZoneRadius(zones, p.dWavelength, p.dFocal);
  std::mt19937_64 rng(p.nSeed);
  // The widest pinhole bounds the grid's cells for random placement.
  const double widest = std::max(p.dRatio * ZoneRadius(1, p.dWavelength, p.dFocal), p.dMinDiameter);
  Grid grid(widest + p.dMinGap);
  for (int n = 1; n <= zones; ++n) {
    if ((n % 2 == 1) == p.bOpaqueZones) continue;
    ZoneReport z;
    z.n = n;
    z.r0 = ZoneRadius(n - 1, p.dWavelength, p.dFocal);
    z.r1 = ZoneRadius(n, p.dWavelength, p.dFocal);
    const double width = z.r1 - z.r0, middle = (z.r0 + z.r1) / 2;
    double d = p.dRatio * width;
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
    long long count = std::llround(p.dDensity * weight * area / (kPi * d * d / 4));
    if (n == 1) {
      // The central zone: one pinhole on the axis, when any.
      if (count > 0) {
        out.pinholes.push_back({0, 0, d});
        grid.Add(out.pinholes.size() - 1, out.pinholes.back());
        z.nPinholes = 1;
      }
      out.zones.push_back(z);
      continue;
    }
    if (p.placement == Placement::Rings) {
      // Evenly on the zone's middle circle, chords no shorter than a
      // diameter and the gap, from a random phase.
      const double chord = (d + p.dMinGap) / (2 * middle);
      const long long most = chord >= 1 ? 1 : static_cast<long long>(std::floor(kPi / std::asin(chord)));
      count = std::min(count, most);
      const double phase = Uniform(rng) * 2 * kPi;
      for (long long k = 0; k < count; ++k) {
        const double t = phase + 2 * kPi * static_cast<double>(k) / static_cast<double>(count);
        out.pinholes.push_back({middle * std::cos(t), middle * std::sin(t), d});
      }
      z.nPinholes = count;
    } else {
      // At random within the zone, each draw kept only when it clears every
      // pinhole placed so far by the gap; a zone stops after 30 refusals in
      // a row.
      long long placed = 0;
      for (int misses = 0; placed < count && misses < 30;) {
        const double rr = std::sqrt(z.r0 * z.r0 + Uniform(rng) * (z.r1 * z.r1 - z.r0 * z.r0));
        const double t = Uniform(rng) * 2 * kPi;
        const Pinhole hole{rr * std::cos(t), rr * std::sin(t), d};
        if (!grid.Clear(out.pinholes, hole, p.dMinGap)) {
          ++misses;
          ++out.nRejected;
          continue;
        }
        misses = 0;
        out.pinholes.push_back(hole);
        grid.Add(out.pinholes.size() - 1, hole);
        ++placed;
      }
      z.nPinholes = placed;
    }
    out.zones.push_back(z);
  }
  return {};
}

bool AnyTooClose(const std::vector<Pinhole>& pinholes, double gap, std::size_t* first, std::size_t* second) {
  if (pinholes.size() < 2) return false;
  double widest = 0;
  for (const Pinhole& p : pinholes) widest = std::max(widest, p.d);
  const double cell = std::max(widest + gap, 1e-9);
  // Pinholes sorted by cell; each looks at its own and the neighbouring cells.
  struct Entry {
    long long cx, cy;
    std::size_t index;
  };
  std::vector<Entry> entries(pinholes.size());
  for (std::size_t i = 0; i < pinholes.size(); ++i) {
    entries[i] = {static_cast<long long>(std::floor(pinholes[i].x / cell)),
                  static_cast<long long>(std::floor(pinholes[i].y / cell)), i};
  }
  auto before = [](const Entry& a, const Entry& b) { return a.cx != b.cx ? a.cx < b.cx : a.cy < b.cy; };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    return before(a, b) || (!before(b, a) && a.index < b.index);
  });
  for (const Entry& e : entries) {
    const Pinhole& p = pinholes[e.index];
    for (long long i = e.cx - 1; i <= e.cx + 1; ++i) {
      const Entry low{i, e.cy - 1, 0}, high{i, e.cy + 1, 0};
      auto it = std::lower_bound(entries.begin(), entries.end(), low, before);
      for (; it != entries.end() && !before(high, *it); ++it) {
        if (it->index <= e.index) continue;
        const Pinhole& q = pinholes[it->index];
        if (std::hypot(p.x - q.x, p.y - q.y) < (p.d + q.d) / 2 + gap) {
          if (first) *first = e.index;
          if (second) *second = it->index;
          return true;
        }
      }
    }
  }
  return false;
}

std::string CircleListText(const std::vector<Pinhole>& pinholes) {
  std::string text;
  text.reserve(pinholes.size() * 30);
  char line[96];
  for (const Pinhole& p : pinholes) {
    const int n = std::snprintf(line, sizeof line, "%.3f %.3f %.4f\n", p.x, p.y, p.d / 2);
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

std::string SettingsText(const Sieve& s, double pixel, int tile, int margin, int blockX, int blockY, double border) {
  double widest = 0;
  for (const Pinhole& p : s.pinholes) widest = std::max(widest, p.d);
  const double half = std::ceil(s.dOuterRadius + widest / 2 + border);
  char text[256];
  std::snprintf(text, sizeof text, "%.9g %.9g 1 %.9g %.9g %.9g\n%d %d %d %d\n", 2 * half, 2 * half, pixel, half, half,
                tile, margin, blockX, blockY);
  return text;
}

}  // namespace halvex::sieve
