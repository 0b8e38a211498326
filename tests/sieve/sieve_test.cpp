// The sieve designer and the focus check: zone radii as the formula gives
// them, random pinholes that never touch, lists that a seed fixes byte for
// byte, apodisation that thins the density as asked, the writer's limits,
// and a focus at f for a designed sieve but not for a scrambled one; designs
// and sums that fail say so, hold to their memory bound and stop when asked.
#include "sieve/design.h"
#include "sieve/focus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "messages/messages.h"
#include "platform/workers.h"

namespace halvex::sieve {
namespace {

// The curve, which must be made.
FocusCurve Curve(const std::vector<Pinhole>& pinholes, const std::vector<double>& zs, int threads,
                 const Progress& progress = {}) {
  FocusOptions options;
  options.nThreads = threads;
  FocusCurve curve;
  const Error e = OnAxis(pinholes, 0.6328, zs, options, curve, progress);
  EXPECT_FALSE(e) << ErrorText(e, Language::English);
  return curve;
}

// Distances from f - depths x the depth of focus to f + as many, in `steps`
// steps, for a sieve of focal length f; its depth of focus into `dof`.
std::vector<double> AroundFocus(const Sieve& s, double f, double depths, int steps, double& dof) {
  dof = DepthOfFocus(0.6328, f, 2 * s.dOuterRadius);
  std::vector<double> zs;
  for (int k = 0; k <= steps; ++k) zs.push_back(f - depths * dof + 2 * depths * dof * k / steps);
  return zs;
}

// The least edge-to-edge gap between any two pinholes, by a sweep along x
// over every pair that could be nearer than the least so far.
double LeastGap(std::vector<Pinhole> h) {
  std::sort(h.begin(), h.end(), [](const Pinhole& a, const Pinhole& b) { return a.x < b.x; });
  double widest = 0;
  for (const Pinhole& p : h) widest = std::max(widest, p.d);
  double least = INFINITY;
  for (std::size_t i = 0; i < h.size(); ++i)
    for (std::size_t j = i + 1; j < h.size() && h[j].x - h[i].x < widest + std::max(least, 0.0); ++j) {
      least = std::min(least, std::hypot(h[i].x - h[j].x, h[i].y - h[j].y) - (h[i].d + h[j].d) / 2);
    }
  return least;
}
bool AnyPairCloserThan(const std::vector<Pinhole>& h, double gap) { return LeastGap(h) < gap; }

DesignParams Small() {
  DesignParams p;
  p.dWavelength = 0.6328;
  p.dFocal = 5000;
  p.nZones = 40;
  return p;
}

TEST(SieveDesignTest, ZoneRadiiFollowTheFormulaAndADiameterGivesTheZonesWithinIt) {
  for (const auto& [n, l, f] : {std::tuple{1, 0.5, 1000.0}, {7, 0.6328, 5000.0}, {4380, 0.5, 900000.0}}) {
    const double nl = n * l;
    EXPECT_DOUBLE_EQ(ZoneRadius(n, l, f), std::sqrt(nl * f + nl * nl / 4)) << n;
  }
  EXPECT_EQ(ZoneRadius(0, 0.5, 1000), 0);
  const double r40 = ZoneRadius(40, 0.6328, 5000);
  EXPECT_EQ(ZonesFor(2 * r40, 0.6328, 5000), 40);
  EXPECT_EQ(ZonesFor(2 * r40 - 1e-6, 0.6328, 5000), 39);
  EXPECT_EQ(ZonesFor(2 * ZoneRadius(1, 0.5, 1000) * 0.9, 0.5, 1000), 0);

  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  EXPECT_EQ(s.nZones, 40);
  EXPECT_DOUBLE_EQ(s.dOuterRadius, r40);
  ASSERT_EQ(s.zones.size(), 20u);  // the odd zones
  for (const ZoneReport& z : s.zones) {
    EXPECT_EQ(z.n % 2, 1);
    EXPECT_DOUBLE_EQ(z.r1, ZoneRadius(z.n, 0.6328, 5000));
    EXPECT_NEAR(z.d, 1.5 * (z.r1 - z.r0), 1e-9);
  }
  DesignParams even = Small();
  even.bOpaqueZones = true;
  ASSERT_FALSE(Design(even, s));
  for (const ZoneReport& z : s.zones) EXPECT_EQ(z.n % 2, 0);
}

TEST(SieveDesignTest, PinholesSitInTheirZonesAndRingsKeepTheirSpacing) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  ASSERT_GT(s.pinholes.size(), 1000u);
  EXPECT_FALSE(AnyTooClose(s.pinholes, 0));
  std::size_t k = 0;
  for (const ZoneReport& z : s.zones) {
    for (long long i = 0; i < z.nPinholes; ++i, ++k) {
      const double r = std::hypot(s.pinholes[k].x, s.pinholes[k].y);
      if (z.n == 1) {
        EXPECT_EQ(r, 0);
      } else {
        // Each coordinate as written, to 1 nm: off the circle by half of
        // the diagonal step at most.
        EXPECT_NEAR(r, (z.r0 + z.r1) / 2, 0.5e-3 * std::sqrt(2.0));
      }
    }
  }
  EXPECT_EQ(k, s.pinholes.size());
}

// No two random pinholes touch, whatever the seed and gap; checked on a grid
// here, and against every pair for a small sieve (the grid check itself).
TEST(SieveDesignTest, RandomPinholesNeverComeCloserThanTheGap) {
  // A ratio of 6 makes pinholes reach over two zones each way, so draws meet
  // pinholes of other zones and of other sizes.
  for (const auto& [seed, gap, ratio] : {std::tuple{1ull, 0.0, 1.5}, {2ull, 0.5, 1.5}, {3ull, 3.0, 1.5},
                                         {4ull, 0.0, 6.0}, {5ull, 1.0, 6.0}}) {
    DesignParams p = Small();
    p.placement = Placement::Random;
    p.nSeed = seed;
    p.dMinGap = gap;
    p.dRatio = ratio;
    p.dDensity = 0.8;
    Sieve s;
    ASSERT_FALSE(Design(p, s));
    ASSERT_GT(s.pinholes.size(), 100u);
    EXPECT_FALSE(AnyTooClose(s.pinholes, gap)) << "seed " << seed;
    bool close = false;
    for (std::size_t i = 0; i < s.pinholes.size() && !close; ++i)
      for (std::size_t j = i + 1; j < s.pinholes.size(); ++j) {
        const Pinhole &a = s.pinholes[i], &b = s.pinholes[j];
        if (std::hypot(a.x - b.x, a.y - b.y) < (a.d + b.d) / 2 + gap) close = true;
      }
    EXPECT_FALSE(close) << "seed " << seed;
  }
  // The grid check finds a pair that does touch, in any cell.
  std::vector<Pinhole> two = {{0, 0, 2}, {1.9, 0.1, 2}, {50, 50, 1}};
  std::size_t a = 9, b = 9;
  EXPECT_TRUE(AnyTooClose(two, 0, &a, &b));
  EXPECT_EQ(a + b, 1u);
  two[1].x = 2.05;
  EXPECT_FALSE(AnyTooClose(two, 0));
  EXPECT_TRUE(AnyTooClose(two, 0.1));
}

// Zone by zone, the design hands on the very pinholes the whole design keeps,
// in order, while it holds only the zones near the one being placed: a bound
// a tenth of the whole design's is enough. A sink's failure ends it.
TEST(SieveDesignTest, ByZonesGivesTheWholeDesignsPinholesWithinAFractionOfItsMemory) {
  for (const Placement placement : {Placement::Rings, Placement::Random}) {
    DesignParams p = Small();
    p.nZones = 400;
    p.placement = placement;
    p.dMinGap = 0.2;
    Sieve whole;
    ASSERT_FALSE(Design(p, whole));
    ASSERT_GT(whole.pinholes.size(), 50000u);
    DesignLimits tight;
    tight.nMaxBytes = whole.pinholes.size() * BytesPerPinhole(placement) / 10;
    Sieve refused;
    EXPECT_EQ(Design(p, refused, {}, tight).code, ErrorCode::SieveTooLarge);

    std::vector<Pinhole> handed;
    std::vector<int> zones;
    Sieve byZones;
    const Error e = DesignByZones(
        p, byZones,
        [&](const ZoneReport& z, const std::vector<Pinhole>& holes) {
          zones.push_back(z.n);
          EXPECT_EQ(static_cast<long long>(holes.size()), z.nPinholes);
          handed.insert(handed.end(), holes.begin(), holes.end());
          return Error{};
        },
        {}, tight);
    ASSERT_FALSE(e) << ErrorText(e, Language::English);
    EXPECT_TRUE(byZones.pinholes.empty());
    ASSERT_EQ(handed.size(), whole.pinholes.size());
    for (std::size_t i = 0; i < handed.size(); ++i) {
      const Pinhole &a = handed[i], &b = whole.pinholes[i];
      ASSERT_TRUE(a.x == b.x && a.y == b.y && a.d == b.d) << i;
    }
    EXPECT_EQ(byZones.nRejected, whole.nRejected);
    EXPECT_TRUE(std::is_sorted(zones.begin(), zones.end()));
    EXPECT_EQ(zones.size(), whole.zones.size());

    int calls = 0;
    const Error stopped = DesignByZones(p, byZones, [&](const ZoneReport&, const std::vector<Pinhole>&) {
      return ++calls == 3 ? Error::NoMemory(1, 1) : Error{};
    });
    EXPECT_EQ(stopped.code, ErrorCode::NoMemory);
    EXPECT_EQ(calls, 3);
  }
}

// Rings that would come closer than the gap to the pinholes placed before
// them (pinholes wider than the rings are apart, a gap wider than is left
// between rings, pinholes clamped up to the writer's least) are thinned: the
// design is made, no pair comes too close, the zones that lost pinholes say
// so, and the gap check passes with a least gap no smaller than the gap.
TEST(SieveDesignTest, RingsThatWouldComeTooCloseAreThinnedAndSaySo) {
  struct Case {
    const char* what;
    double dRatio, dGap, dMinDiameter, dFocal;
    int nZones;
  };
  for (const Case& c : {Case{"ratio 3", 3.0, 0.0, 0, 5000, 40}, Case{"gap 4", 1.5, 4.0, 0, 5000, 40},
                        Case{"clamped", 1.5, 1.0, 10, 15500, 92}}) {
    DesignParams p = Small();
    p.dFocal = c.dFocal;
    p.nZones = c.nZones;
    p.dRatio = c.dRatio;
    p.dMinGap = c.dGap;
    p.dMinDiameter = c.dMinDiameter;
    p.belowLimit = BelowLimit::Clamp;
    Sieve s;
    const Error e = Design(p, s);
    ASSERT_FALSE(e) << c.what << ": " << ErrorText(e, Language::English);
    ASSERT_GT(s.pinholes.size(), 100u) << c.what;
    EXPECT_FALSE(AnyPairCloserThan(s.pinholes, c.dGap)) << c.what;
    long long fewer = 0, placed = 0;
    for (const ZoneReport& z : s.zones) {
      placed += z.nPinholes;
      if (z.nPinholes < z.nAsked) ++fewer;
    }
    EXPECT_GT(fewer, 0) << c.what;
    EXPECT_EQ(placed, static_cast<long long>(s.pinholes.size())) << c.what;
    EXPECT_FALSE(s.bGapFailed) << c.what;
    EXPECT_GE(s.dLeastGap, c.dGap) << c.what;
  }
}

// Pinholes that come too close all the same (placed here without regard to
// the gap) fail the gap check: the design is refused naming the first such
// pair, the gap and the least gap, or, when the params keep a failed design,
// made and flagged with the same figures.
TEST(SieveDesignTest, ADesignThatFailsItsGapCheckIsRefusedOrKeptFlagged) {
  DesignParams p = Small();
  p.dMinGap = 4;  // more than is left between rings of 1.5
  PlaceWithoutGapForTest(true);
  Sieve refused, kept;
  const Error e = Design(p, refused);
  p.bKeepFailed = true;
  const Error k = Design(p, kept);
  PlaceWithoutGapForTest(false);
  ASSERT_EQ(e.code, ErrorCode::PinholesTooClose);
  EXPECT_GE(e.n[0], 1);
  EXPECT_LT(e.n[0], e.n[1]);
  EXPECT_EQ(e.d[0], 4);
  EXPECT_LT(e.d[1], 4);
  EXPECT_TRUE(refused.pinholes.empty());
  ASSERT_FALSE(k) << ErrorText(k, Language::English);
  EXPECT_TRUE(kept.bGapFailed);
  EXPECT_EQ(kept.nCloseFirst, e.n[0]);
  EXPECT_EQ(kept.nCloseSecond, e.n[1]);
  ASSERT_LE(static_cast<std::size_t>(e.n[1]), kept.pinholes.size());
  const Pinhole &a = kept.pinholes[static_cast<std::size_t>(e.n[0] - 1)],
                &b = kept.pinholes[static_cast<std::size_t>(e.n[1] - 1)];
  EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y) - (a.d + b.d) / 2, 4);
  EXPECT_NEAR(kept.dLeastGap, LeastGap(kept.pinholes), 1e-9);
  EXPECT_EQ(kept.dLeastGap, e.d[1]);
}

// The pinhole on the axis is there at every ratio (a count of half a pinhole
// no longer rounds it away at 2), as wide as ratio x r1 but no wider than
// zone 1, and said so; with pinholes on the even zones there is none.
TEST(SieveDesignTest, TheCentralPinholeIsKeptAndNoWiderThanZoneOne) {
  for (const double focal : {5000.0, 15500.0}) {
    for (const double ratio : {1.5, 1.99, 2.0, 2.01, 3.0, 10.0}) {
      DesignParams p = Small();
      p.dFocal = focal;
      p.dRatio = ratio;
      p.placement = Placement::Random;
      Sieve s;
      ASSERT_FALSE(Design(p, s)) << focal << " " << ratio;
      ASSERT_FALSE(s.pinholes.empty());
      const Pinhole& c = s.pinholes.front();
      const double r1 = std::sqrt(0.6328 * focal + 0.6328 * 0.6328 / 4);
      EXPECT_EQ(c.x, 0) << focal << " " << ratio;
      EXPECT_EQ(c.y, 0) << focal << " " << ratio;
      EXPECT_NEAR(c.d, std::min(ratio, 2.0) * r1, 1e-4) << focal << " " << ratio;
      EXPECT_LE(c.d / 2, r1 + 0.5e-4) << focal << " " << ratio;
      EXPECT_EQ(s.central, ratio > 2 ? Central::Clamped : Central::Kept) << focal << " " << ratio;
      EXPECT_EQ(s.dCentralDiameter, c.d);
      EXPECT_EQ(s.zones.front().nPinholes, 1);
    }
  }
  DesignParams even = Small();
  even.bOpaqueZones = true;
  Sieve s;
  ASSERT_FALSE(Design(even, s));
  EXPECT_EQ(s.central, Central::None);
  EXPECT_EQ(s.dCentralDiameter, 0);
}

// What the list says is what was checked: read back from its text, every
// centre of a random design lies within a carrying zone, no two pinholes
// come closer than the gap, and the pinholes read give the same text.
TEST(SieveDesignTest, TheListAsWrittenKeepsTheZonesAndTheGap) {
  for (const std::uint64_t seed : {1ull, 2ull, 3ull}) {
    DesignParams p = Small();
    p.dFocal = 15500;
    p.nZones = 92;
    p.placement = Placement::Random;
    p.nSeed = seed;
    p.dMinGap = 0.5;
    Sieve s;
    ASSERT_FALSE(Design(p, s));
    const std::string text = CircleListText(s.pinholes);
    std::vector<Pinhole> read;
    for (const char* at = text.c_str(); *at;) {
      char* end = nullptr;
      Pinhole h{};
      h.x = std::strtod(at, &end);
      h.y = std::strtod(end, &end);
      h.d = 2 * std::strtod(end, &end);
      read.push_back(h);
      at = end + 1;
    }
    ASSERT_EQ(read.size(), s.pinholes.size());
    int wrongZone = 0;
    for (const Pinhole& h : read) {
      const double rho = std::hypot(h.x, h.y);
      if (rho == 0) continue;
      // The zone n with r_(n-1) < rho <= r_n, by the formula.
      int n = 1;
      while (std::sqrt(n * 0.6328 * 15500 + (n * 0.6328 / 2) * (n * 0.6328 / 2)) < rho) ++n;
      if (n % 2 == 0) ++wrongZone;
    }
    EXPECT_EQ(wrongZone, 0) << "seed " << seed;
    EXPECT_FALSE(AnyPairCloserThan(read, 0.5)) << "seed " << seed;
    EXPECT_GE(LeastGap(read), 0.5) << "seed " << seed;
    EXPECT_EQ(CircleListText(read), text) << "seed " << seed;
  }
}

TEST(SieveDesignTest, TheSameSeedGivesTheSameBytesAndAnotherSeedOthers) {
  for (const Placement placement : {Placement::Rings, Placement::Random}) {
    DesignParams p = Small();
    p.placement = placement;
    Sieve a, b, c;
    ASSERT_FALSE(Design(p, a));
    ASSERT_FALSE(Design(p, b));
    p.nSeed = 2;
    ASSERT_FALSE(Design(p, c));
    EXPECT_EQ(CircleListText(a.pinholes), CircleListText(b.pinholes));
    EXPECT_NE(CircleListText(a.pinholes), CircleListText(c.pinholes));
  }
}

// Each zone's open area, as a fraction of the zone, follows the weight at
// its middle radius: Gaussian and Hann thin the outer zones.
TEST(SieveDesignTest, ApodisationWeightsTheDensityAcrossTheRadius) {
  EXPECT_EQ(Weight(Apodisation::Uniform, 0.7, 0.5), 1);
  EXPECT_DOUBLE_EQ(Weight(Apodisation::Gaussian, 0.5, 0.5), std::exp(-0.5));
  EXPECT_DOUBLE_EQ(Weight(Apodisation::Hann, 0.5, 0.5), 0.5);
  EXPECT_NEAR(Weight(Apodisation::Hann, 1, 0.5), 0, 1e-12);
  DesignParams base = Small();
  base.nZones = 200;
  base.dDensity = 0.6;
  for (const Apodisation a : {Apodisation::Uniform, Apodisation::Gaussian, Apodisation::Hann}) {
    DesignParams p = base;
    p.apodisation = a;
    Sieve s;
    ASSERT_FALSE(Design(p, s));
    for (const ZoneReport& z : s.zones) {
      if (z.n < 20) continue;  // rings of few pinholes round their count coarsely
      const double area = std::numbers::pi * (z.r1 * z.r1 - z.r0 * z.r0);
      const double open = static_cast<double>(z.nPinholes) * std::numbers::pi * z.d * z.d / 4;
      const double want = 0.6 * Weight(a, (z.r0 + z.r1) / 2 / s.dOuterRadius, p.dGaussianSigma);
      EXPECT_NEAR(open / area, want, 0.02) << "zone " << z.n;
    }
  }
}

TEST(SieveDesignTest, PinholesBelowTheWritersLimitAreDroppedOrClamped) {
  DesignParams p = Small();
  Sieve all;
  ASSERT_FALSE(Design(p, all));
  p.dMinDiameter = 10;  // the outer zones' pinholes are about 7 um
  Sieve dropped, clamped;
  ASSERT_FALSE(Design(p, dropped));
  EXPECT_GT(dropped.nDropped, 0);
  EXPECT_LT(dropped.pinholes.size(), all.pinholes.size());
  for (const Pinhole& h : dropped.pinholes) EXPECT_GE(h.d, 10);
  p.belowLimit = BelowLimit::Clamp;
  ASSERT_FALSE(Design(p, clamped));
  EXPECT_EQ(clamped.nClamped, dropped.nDropped);
  for (const Pinhole& h : clamped.pinholes) EXPECT_GE(h.d, 10 - 1e-12);
  EXPECT_FALSE(AnyTooClose(clamped.pinholes, 0));
}

TEST(SieveDesignTest, UnsoundOpticsAreRefusedNamingTheOption) {
  for (const auto& [field, change] :
       std::vector<std::pair<const char*, void (*)(DesignParams&)>>{
           {"--wavelength", [](DesignParams& p) { p.dWavelength = 0; }},
           {"--focal", [](DesignParams& p) { p.dFocal = NAN; }},
           {"--ratio", [](DesignParams& p) { p.dRatio = -1; }},
           {"--density", [](DesignParams& p) { p.dDensity = 1.5; }},
           {"--diameter", [](DesignParams& p) { p.nZones = 0, p.dDiameter = 1; }},
           {"--min-gap", [](DesignParams& p) { p.dMinGap = -1; }}}) {
    DesignParams p = Small();
    change(p);
    Sieve s;
    const Error e = Design(p, s);
    EXPECT_EQ(e.code, ErrorCode::SieveParamsInvalid) << field;
    EXPECT_EQ(e.sField, field);
  }
}

TEST(SieveDesignTest, SettingsHoldTheSieveCentredAtThePixelSize) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  const std::string text = SettingsText(s, 0.25, 500, 4, 2, 3, 10);
  double w, h, px, len, ox, oy;
  int tile, margin, bx, by;
  ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %d %d %d %d", &w, &h, &px, &len, &ox, &oy, &tile,
                        &margin, &bx, &by),
            10);
  EXPECT_EQ(w, h);
  EXPECT_GE(w / 2, s.dOuterRadius + 10);
  EXPECT_EQ(ox, w / 2);
  EXPECT_EQ(oy, h / 2);
  EXPECT_EQ(px, 1);
  EXPECT_EQ(len, 0.25);
  EXPECT_EQ(std::make_tuple(tile, margin, bx, by), std::make_tuple(500, 4, 2, 3));
}

// The pinholes handed on in chunks, as a list read in pieces gives them, sum
// to the curve of the pinholes at once: the same peak, intensities equal but
// for the order of the additions. A visit's error ends the sum with it.
TEST(SieveFocusCheckTest, PinholesInChunksGiveTheCurveOfThePinholesAtOnce) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  double dof = 0;
  const std::vector<double> zs = AroundFocus(s, 5000, 10, 100, dof);
  const FocusCurve whole = Curve(s.pinholes, zs, 2);
  double reach = 0;
  for (const Pinhole& p : s.pinholes) reach = std::max(reach, std::hypot(p.x, p.y) + p.d / 2);
  int passes = 0;
  const PinholePass inChunks = [&](const PinholeVisit& visit) {
    ++passes;
    for (std::size_t at = 0; at < s.pinholes.size(); at += 100) {
      const std::vector<Pinhole> chunk(s.pinholes.begin() + static_cast<long>(at),
                                       s.pinholes.begin() + static_cast<long>(std::min(at + 100, s.pinholes.size())));
      if (Error e = visit(chunk)) return e;
    }
    return Error{};
  };
  FocusOptions options;
  options.nThreads = 2;
  FocusCurve chunked;
  ASSERT_FALSE(OnAxisInChunks(inChunks, s.pinholes.size(), reach, 0.6328, zs, options, chunked));
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(chunked.dPeakZ, whole.dPeakZ);
  EXPECT_NEAR(chunked.dPeakRaw, whole.dPeakRaw, whole.dPeakRaw * 1e-12);
  for (std::size_t k = 0; k < zs.size(); ++k) EXPECT_NEAR(chunked.intensity[k], whole.intensity[k], 1e-12) << k;

  const PinholePass failing = [](const PinholeVisit&) { return Error::NoMemory(1, 1); };
  FocusCurve failed;
  EXPECT_EQ(OnAxisInChunks(failing, s.pinholes.size(), reach, 0.6328, zs, options, failed).code, ErrorCode::NoMemory);
  EXPECT_TRUE(failed.z.empty());
}

// A designed sieve focuses at f, within its depth of focus; the same
// pinholes scattered at random over the aperture do not.
TEST(SieveFocusCheckTest, ADesignedSieveFocusesAtFAndAScrambledOneDoesNot) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  const double f = 5000;
  double dof = 0;
  const std::vector<double> zs = AroundFocus(s, f, 20, 200, dof);
  const FocusCurve designed = Curve(s.pinholes, zs, 2);
  EXPECT_LE(std::fabs(designed.dPeakZ - f), dof);
  double mean = 0;
  for (const double v : designed.intensity) mean += v / static_cast<double>(zs.size());
  EXPECT_LT(mean, 0.2);

  std::vector<Pinhole> scrambled = s.pinholes;
  std::mt19937_64 rng(5);
  for (Pinhole& h : scrambled) {
    const double r = s.dOuterRadius * std::sqrt(static_cast<double>(rng() >> 11) * 0x1p-53);
    const double t = static_cast<double>(rng() >> 11) * 0x1p-53 * 2 * std::numbers::pi;
    h.x = r * std::cos(t);
    h.y = r * std::sin(t);
  }
  const FocusCurve other = Curve(scrambled, zs, 1);
  EXPECT_LT(other.dPeakRaw, 0.2 * designed.dPeakRaw);

  // One thread or several, the same curve.
  const FocusCurve one = Curve(s.pinholes, zs, 1);
  for (std::size_t k = 0; k < zs.size(); ++k) EXPECT_NEAR(one.intensity[k], designed.intensity[k], 1e-9);
}

// Progress of both long tasks: told on the caller's thread, never falling,
// ending at the whole; and telling it changes nothing of the result.
TEST(SieveProgressTest, DesignAndFocusCheckTellTheirProgressOnTheCallersThreadUpToTheWhole) {
  struct Heard {
    std::vector<double> done;
    bool bOtherThread = false;
    Progress Callback() {
      return [this, caller = std::this_thread::get_id()](double d) {
        if (std::this_thread::get_id() != caller) bOtherThread = true;
        done.push_back(d);
      };
    }
    void Expect(const char* what) const {
      SCOPED_TRACE(what);
      ASSERT_FALSE(done.empty());
      EXPECT_FALSE(bOtherThread);
      for (std::size_t k = 1; k < done.size(); ++k) EXPECT_LE(done[k - 1], done[k]);
      EXPECT_GE(done.front(), 0.0);
      EXPECT_EQ(done.back(), 1.0);
    }
  };
  Heard design;
  Sieve told, quiet;
  ASSERT_FALSE(Design(Small(), told, design.Callback()));
  ASSERT_FALSE(Design(Small(), quiet));
  design.Expect("design");
  EXPECT_GE(design.done.size(), 40u);  // one a zone
  EXPECT_EQ(CircleListText(told.pinholes), CircleListText(quiet.pinholes));

  Heard focus;
  std::vector<double> zs;
  for (int k = 0; k < 50; ++k) zs.push_back(4000 + 40.0 * k);
  const FocusCurve a = Curve(told.pinholes, zs, 2, focus.Callback());
  const FocusCurve b = Curve(told.pinholes, zs, 2);
  focus.Expect("focus check");
  EXPECT_EQ(a.intensity, b.intensity);
}

// A design that would place no pinhole is refused, naming why: the zones
// below the smallest diameter, or those whose open area holds less than
// half a pinhole (a density or a Gaussian width next to nothing).
TEST(SieveDesignTest, ADesignOfNoPinholeIsRefusedNamingWhy) {
  struct Case {
    const char* what;
    void (*change)(DesignParams&);
    long long nDropped, nAskingNone;
  };
  for (const Case& c : std::vector<Case>{
           {"density", [](DesignParams& p) { p.dDensity = 1e-300; }, 0, 20},
           {"sigma", [](DesignParams& p) { p.apodisation = Apodisation::Gaussian, p.dGaussianSigma = 1e-320; }, 0, 20},
           {"min diameter", [](DesignParams& p) { p.dMinDiameter = 1000; }, 20, 0},
           {"both", [](DesignParams& p) { p.dMinDiameter = 20, p.dDensity = 1e-9; }, 18, 2}}) {
    DesignParams p = Small();
    c.change(p);
    Sieve s;
    const Error e = Design(p, s);
    EXPECT_EQ(e.code, ErrorCode::SieveNoPinholes) << c.what;
    EXPECT_EQ(e.n[0], c.nDropped) << c.what;
    EXPECT_EQ(e.n[1], c.nAskingNone) << c.what;
    EXPECT_TRUE(s.pinholes.empty() && s.zones.empty()) << c.what;
    EXPECT_NE(ErrorText(e, Language::English).find("places no pinhole"), std::string::npos) << c.what;
  }
}

// The pinholes the zones ask for are known before any is placed: exactly
// those placed on rings, at least those placed at random, and the room the
// list is given. A bound below what they need refuses the design before the
// first zone, with the count, the bytes and the bound.
TEST(SieveDesignTest, TheCountAskedIsKnownFirstAndHeldToTheMemoryBound) {
  for (const Placement placement : {Placement::Rings, Placement::Random}) {
    DesignParams p = Small();
    p.placement = placement;
    p.dDensity = 0.8;
    p.dMinGap = 1;
    Sieve s;
    ASSERT_FALSE(Design(p, s));
    long long asked = 0;
    for (const ZoneReport& z : s.zones) {
      asked += z.nAsked;
      EXPECT_GE(z.nAsked, z.nPinholes) << "zone " << z.n;
      if (placement == Placement::Rings) {
        EXPECT_EQ(z.nAsked, z.nPinholes) << "zone " << z.n;
      }
    }
    EXPECT_EQ(s.nAsked, asked);
    EXPECT_GE(static_cast<std::size_t>(s.nAsked), s.pinholes.size());
    EXPECT_EQ(s.pinholes.capacity(), static_cast<std::size_t>(s.nAsked));

    const double need = static_cast<double>(s.nAsked * static_cast<long long>(BytesPerPinhole(placement)));
    DesignLimits tight;
    tight.nMaxBytes = static_cast<std::size_t>(need) - 1;
    int told = 0;
    Sieve refused;
    const Error e = Design(p, refused, [&](double) { ++told; }, tight);
    EXPECT_EQ(e.code, ErrorCode::SieveTooLarge);
    EXPECT_EQ(e.d[0], static_cast<double>(s.nAsked));
    EXPECT_GE(static_cast<double>(e.n[0]), need);
    EXPECT_EQ(e.n[1], static_cast<long long>(tight.nMaxBytes));
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(refused.pinholes.empty());
  }
}

// Options that ask for absurdly many pinholes are refused at once with the
// count, whether it is merely huge or beyond counting.
TEST(SieveDesignTest, AbsurdlyManyPinholesAreRefusedBeforeAnyIsPlaced) {
  struct Case {
    const char* what;
    int nZones;
    double dRatio;
    Placement placement;
    double dAtLeast;  // pinholes asked
  };
  for (const Case& c : {Case{"ratio 1e-300", 40, 1e-300, Placement::Rings, 1e300},
                        Case{"ratio 1e-300 at random", 40, 1e-300, Placement::Random, INFINITY},
                        Case{"1000 zones at ratio 0.001", 1000, 0.001, Placement::Rings, 3e9}}) {
    DesignParams p = Small();
    p.nZones = c.nZones;
    p.dRatio = c.dRatio;
    p.placement = c.placement;
    Sieve s;
    DesignLimits limits;
    limits.nMaxBytes = std::size_t{2048} << 20;
    const Error e = Design(p, s, {}, limits);
    EXPECT_EQ(e.code, ErrorCode::SieveTooLarge) << c.what;
    EXPECT_GE(e.d[0], c.dAtLeast) << c.what;
    EXPECT_NE(ErrorText(e, Language::English).find("pinholes"), std::string::npos) << c.what;
  }
}

// A stop asked between zones ends the design with nothing, and what the
// progress callback throws comes back as an error instead of escaping.
TEST(SieveDesignTest, AStopOrAFailureOnTheWayEndsTheDesignWithNothing) {
  struct Case {
    const char* what;
    bool bThrowBadAlloc, bThrowOther;
    ErrorCode code;
  };
  for (const Case& c : {Case{"stop", false, false, ErrorCode::WorkStopped},
                        Case{"bad_alloc", true, false, ErrorCode::NoMemory},
                        Case{"runtime_error", false, true, ErrorCode::WorkerFailed}}) {
    int zones = 0;
    DesignLimits limits;
    limits.shouldStop = [&] { return !c.bThrowBadAlloc && !c.bThrowOther && zones >= 10; };
    Sieve s;
    const Error e = Design(
        Small(), s,
        [&](double) {
          if (++zones < 10) return;
          if (c.bThrowBadAlloc) throw std::bad_alloc();
          if (c.bThrowOther) throw std::runtime_error("broken");
        },
        limits);
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_EQ(zones, 10) << c.what;
    EXPECT_TRUE(s.pinholes.empty() && s.zones.empty()) << c.what;
  }
}

// Both commands take the aperture from the pinholes placed: D across the
// outermost pinhole edge, the depth of focus 2 lambda (f / D)^2 and the spot
// 1.22 lambda f / D; pinholes of no size do not widen it.
TEST(SieveFocusCheckTest, OneApertureGivesTheDepthOfFocusAndTheSpot) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  double reach = 0;
  for (const Pinhole& h : s.pinholes) reach = std::max(reach, std::hypot(h.x, h.y) + h.d / 2);
  std::vector<Pinhole> pinholes = s.pinholes;
  pinholes.push_back({5000, 0, 0});
  const ApertureFigures a = FiguresOf(pinholes, 0.6328, 5000);
  EXPECT_DOUBLE_EQ(a.dDiameter, 2 * reach);
  EXPECT_NE(a.dDiameter, 2 * s.dOuterRadius);  // zone 40 is even: the pinholes end at zone 39
  EXPECT_DOUBLE_EQ(a.dDepthOfFocus, 2 * 0.6328 * (5000 / a.dDiameter) * (5000 / a.dDiameter));
  EXPECT_DOUBLE_EQ(a.dDepthOfFocus, DepthOfFocus(0.6328, 5000, a.dDiameter));
  EXPECT_DOUBLE_EQ(a.dFocalSpot, 1.22 * 0.6328 * 5000 / a.dDiameter);
  const ApertureFigures none = FiguresOf({}, 0.6328, 5000);
  EXPECT_EQ(none.dDiameter, 0);
  EXPECT_EQ(none.dDepthOfFocus, 0);
}

// Each table thread has a table of its own, of FocusTableBytes: a bound
// below one table refuses the sum with what it needs, a bound of a few
// tables runs as many table threads and gives the same curve, and a list
// that reaches a metre from the axis is refused, not an abort.
TEST(SieveFocusCheckTest, TheTablesKeepToTheMemoryBound) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  std::vector<double> zs;
  for (int k = 0; k <= 40; ++k) zs.push_back(4000 + 50.0 * k);
  const std::size_t table = FocusTableBytes(s.pinholes, 0.6328, zs);
  ASSERT_GT(table, 1000u);
  const FocusCurve free = Curve(s.pinholes, zs, 8);
  EXPECT_EQ(free.nTableThreads, 8);
  EXPECT_EQ(free.nTableBytes, table);

  struct Case {
    std::size_t nBound;
    int nTableThreads;  // 0 when the bound refuses the check
  };
  for (const Case& c : {Case{table - 1, 0}, Case{table, 1}, Case{3 * table + 7, 3}, Case{100 * table, 8}}) {
    FocusOptions options;
    options.nThreads = 8;
    options.nMaxTableBytes = c.nBound;
    FocusCurve curve;
    const Error e = OnAxis(s.pinholes, 0.6328, zs, options, curve);
    if (c.nTableThreads == 0) {
      EXPECT_EQ(e.code, ErrorCode::FocusTableTooLarge);
      EXPECT_EQ(e.n[0], static_cast<long long>(table));
      EXPECT_EQ(e.n[1], static_cast<long long>(c.nBound));
      EXPECT_TRUE(curve.z.empty());
      continue;
    }
    ASSERT_FALSE(e) << ErrorText(e, Language::English);
    EXPECT_EQ(curve.nTableThreads, c.nTableThreads);
    for (std::size_t k = 0; k < zs.size(); ++k) EXPECT_NEAR(curve.intensity[k], free.intensity[k], 1e-9);
  }

  FocusOptions options;
  options.nMaxTableBytes = std::size_t{2048} << 20;
  FocusCurve curve;
  EXPECT_EQ(OnAxis({{1e6, 0, 2}}, 0.6328, zs, options, curve).code, ErrorCode::FocusTableTooLarge);
  // Steps beyond any size_t, and no bound at all: still refused.
  EXPECT_EQ(OnAxis({{0, 0, 2}}, 1e-9, {1e-9}, FocusOptions{}, curve).code, ErrorCode::FocusTableTooLarge);
}

// The sum runs on the workers of RunWorkers: what its caller's callback
// throws comes back as the error and a stop asked ends it, with no curve.
TEST(SieveFocusCheckTest, AFailureOrAStopInTheSumIsAnErrorNotAnAbort) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  std::vector<double> zs;
  for (int k = 0; k <= 40; ++k) zs.push_back(4000 + 50.0 * k);
  struct Case {
    const char* what;
    int nThrow;  // 0 none, 1 bad_alloc, 2 runtime_error
    ErrorCode code;
  };
  for (const Case& c : {Case{"stop", 0, ErrorCode::WorkStopped}, Case{"bad_alloc", 1, ErrorCode::NoMemory},
                        Case{"runtime_error", 2, ErrorCode::WorkerFailed}}) {
    for (const int threads : {1, 4}) {
      FocusOptions options;
      options.nThreads = threads;
      options.shouldStop = [&] { return c.nThrow == 0; };
      FocusCurve curve;
      const Error e = OnAxis(s.pinholes, 0.6328, zs, options, curve, [&](double) {
        if (c.nThrow == 1) throw std::bad_alloc();
        if (c.nThrow == 2) throw std::runtime_error("broken");
      });
      EXPECT_EQ(e.code, c.code) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(curve.z.empty() && curve.intensity.empty()) << c.what;
    }
  }
}

// A worker of the table or of the sum that throws ends the check with its
// error and no curve, on one thread or four.
TEST(SieveFocusCheckTest, AWorkerThatThrowsEndsTheCheckWithItsError) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  const std::vector<double> zs = {4000, 4500, 5000};
  for (const int threads : {1, 4}) {
    int failed = 0;
    for (int skip = 0;; ++skip) {
      FocusOptions options;
      options.nThreads = threads;
      FocusCurve curve;
      FailWorkerForTest(skip);
      const Error e = OnAxis(s.pinholes, 0.6328, zs, options, curve);
      const bool fired = !WorkerFailureForTestPending();
      FailWorkerForTest(-1);
      if (!fired) {
        EXPECT_FALSE(e) << threads;
        break;
      }
      ++failed;
      EXPECT_EQ(e.code, ErrorCode::WorkerFailed) << threads << " threads, call " << skip;
      EXPECT_EQ(e.sText, kWorkerFailureForTest);
      EXPECT_TRUE(curve.z.empty() && curve.intensity.empty());
    }
    EXPECT_EQ(failed, 2) << threads;  // the table, the sum
  }
}

// The plot is a PNG, or a failure when the encoder fails (libpng refuses
// pictures more than a million pixels wide): never an empty picture.
TEST(SieveFocusPlotTest, APlotIsAPngOrAFailure) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  std::vector<double> zs;
  for (int k = 0; k <= 40; ++k) zs.push_back(4000 + 50.0 * k);
  const FocusCurve curve = Curve(s.pinholes, zs, 2);
  std::vector<unsigned char> png;
  ASSERT_TRUE(PlotPng(curve, 5000, png));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_FALSE(PlotPng(curve, 5000, png, 1000001, 1));
  EXPECT_TRUE(png.empty());
}

}  // namespace
}  // namespace halvex::sieve

namespace halvex::sieve {
namespace {

// The table of a design's pinholes at the step for distances down to
// `nearest`, which must be made.
ApertureTable TableOf(const std::vector<Pinhole>& pinholes, double nearest) {
  double reach = 0;
  for (const Pinhole& p : pinholes) reach = std::max(reach, std::hypot(p.x, p.y) + p.d / 2);
  FocusOptions options;
  options.nThreads = 2;
  ApertureTable table;
  const Error e = ApertureTableOf([&](const PinholeVisit& visit) { return visit(pinholes); }, pinholes.size(), reach,
                                  0.6328, {nearest}, options, table);
  EXPECT_FALSE(e) << ErrorText(e, Language::English);
  return table;
}

FocusFigures FiguresAround(const ApertureTable& table, double focal) {
  FocusOptions options;
  options.nThreads = 2;
  const double dof = DepthOfFocus(0.6328, focal, 2 * table.dReach);
  FocusFigures figures;
  const Error e = FocusFiguresOf(table, 0.6328, focal - dof, focal + dof, 33, options, figures);
  EXPECT_FALSE(e) << ErrorText(e, Language::English);
  return figures;
}

TEST(SieveFocusFiguresTest, BesselJ0AgreesWithTheLibrarysWithinItsPolynomialsError) {
  for (const double x : {0.0, 0.5, 1.0, 2.4048, 2.9999, 3.0, 3.0001, 5.5201, 10.0, 37.5, 250.0, -4.0}) {
    EXPECT_NEAR(BesselJ0(x), std::cyl_bessel_j(0.0, std::fabs(x)), 1e-7) << x;
  }
}

// An ideal zone plate of N = 40 zones (20 open) at f = 5000 um, from first
// principles. On the axis each open zone n adds, by the Rayleigh-Sommerfeld
// sum over its annulus (s ds = r dr), (2 pi z / lambda) |int e^{ikr} / r dr|
// = 2 z / r_n in units of the incident amplitude, all in phase: U about
// 2 N_open (z / r < 1 by at most N lambda / (2 f) = 0.25 %), so |U|^2 is
// 4 N_open^2 = 1600 within 1 %. Its first order takes 1/pi^2 of the light
// falling on it (the Fourier coefficient 1/pi of a half-open square wave
// in u), focused as by a lens of its diameter, whose Airy pattern holds 1 -
// J0(x1)^2 = 83.8 % within its first dark ring (x1 = 3.8317, the first zero
// of J1): 8.49 %. The zero order (half the light, spread flat) and the
// higher orders add within the spot a share of order 1/N, so 6 % is allowed.
TEST(SieveFocusFiguresTest, AnIdealZonePlateGivesTheTextbookPeakAndEfficiency) {
  const double f = 5000, reach = ZoneRadius(40, 0.6328, f);
  const ApertureTable plate = ZonePlateTable(reach, 0.6328, f, TableStep(0.6328, {0.9 * f}), 1e7);
  ASSERT_FALSE(plate.area.empty());
  double open = 0;
  for (int n = 1; n <= 39; n += 2) open += std::numbers::pi * (std::pow(ZoneRadius(n, 0.6328, f), 2) -
                                                               std::pow(ZoneRadius(n - 1, 0.6328, f), 2));
  EXPECT_NEAR(OpenArea(plate), open, 1e-9 * open);
  const FocusFigures zp = FiguresAround(plate, f);
  EXPECT_NEAR(zp.peak.dIntensity, 1600, 16);
  EXPECT_NEAR(zp.peak.dZ, f, DepthOfFocus(0.6328, f, 2 * reach) / 4);
  const double x1 = 3.8317059702;
  const double airy = 1 - std::pow(std::cyl_bessel_j(0.0, x1), 2);
  EXPECT_NEAR(zp.dEfficiency, airy / (std::numbers::pi * std::numbers::pi), 0.06 * airy / 9.8696);
  // The spot of a uniformly lit disc: dark ring at 1.22 lambda f / D, FWHM
  // 1.029 lambda f / D, first side lobe 1.75 % at 1.635 lambda f / D. The
  // zone plate's first order is that, the other orders shifting it a little.
  const double unit = 0.6328 * f / (2 * reach);
  EXPECT_NEAR(zp.spot.dDarkRing, 1.22 * unit, 0.03 * unit);
  EXPECT_NEAR(zp.spot.dFwhm, 1.029 * unit, 0.03 * unit);
  EXPECT_NEAR(zp.spot.dSideLobe, 0.0175, 0.005);
  EXPECT_NEAR(zp.spot.dSideLobeRadius, 1.635 * unit, 0.05 * unit);
  EXPECT_GT(zp.spot.dPower2, zp.spot.dPower1);
}

// The focal-plane field by a direct two-dimensional Rayleigh-Sommerfeld sum,
// written apart from the code under test: each pinhole cut into polar cells
// (16 rings by 64 sectors, each of area r dr dphi at its middle, adding up
// to the disc's area exactly), each cell a source of z e^{ikR} / (lambda
// R^2) times its area. No table, no rotational average: every pinhole
// where it lies.
double DirectIntensity(const std::vector<Pinhole>& pinholes, double z, double x) {
  const double k = 2 * std::numbers::pi / 0.6328;
  constexpr int kRings = 16, kSectors = 64;
  std::complex<double> sum = 0;
  for (const Pinhole& p : pinholes) {
    const double dr = p.d / 2 / kRings, dphi = 2 * std::numbers::pi / kSectors;
    for (int i = 0; i < kRings; ++i) {
      const double r = dr * (i + 0.5);
      for (int j = 0; j < kSectors; ++j) {
        const double sx = p.x + r * std::cos(dphi * j), sy = p.y + r * std::sin(dphi * j);
        const double R = std::sqrt((x - sx) * (x - sx) + sy * sy + z * z);
        sum += r * dr * dphi * z / (0.6328 * R * R) * std::exp(std::complex<double>(0, k * (R - z)));
      }
    }
  }
  return std::norm(sum);
}

// The spot of the 40-zone design on rings: its FWHM from the rotational
// average within 2 % of the direct sum's, and the peak's absolute value
// within 1.5 % (the table's bins of 1/32 turn give it 0.7 % low).
TEST(SieveFocusFiguresTest, TheSpotsWidthAgreesWithADirectSumOverThePinholes) {
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  const FocusFigures figures = FiguresAround(TableOf(s.pinholes, 4500), 5000);
  const double z = figures.peak.dZ;
  const double peak = DirectIntensity(s.pinholes, z, 0);
  EXPECT_NEAR(figures.peak.dIntensity, peak, 0.015 * peak);
  double lo = 0, hi = 2 * figures.spot.dFwhm;
  for (int i = 0; i < 24; ++i) {
    const double m = (lo + hi) / 2;
    (DirectIntensity(s.pinholes, z, m) >= peak / 2 ? lo : hi) = m;
  }
  EXPECT_NEAR(figures.spot.dFwhm, lo + hi, 0.02 * (lo + hi));
  // The spot and its powers hang together: the dark ring beyond half the
  // width, the powers within the light passing, the efficiency theirs.
  EXPECT_GT(figures.spot.dDarkRing, figures.spot.dFwhm / 2);
  EXPECT_LT(figures.spot.dDarkRingLevel, 0.05);
  EXPECT_GT(figures.spot.dPower1, 0);
  EXPECT_LT(figures.spot.dPower2, figures.dOpenArea);
  EXPECT_DOUBLE_EQ(figures.dEfficiency, figures.spot.dPower1 / figures.dApertureArea);
  EXPECT_GT(figures.dScattered, 0);
  EXPECT_LT(figures.dScattered, 1);
}

// Rings of pinholes 1.5 zones wide focus at f/2 too, a share of the main
// peak well above the threshold; the same pinholes at random do not (92
// zones: at 40 the random sieve's f/2 residue lies near 5 %).
TEST(SieveFocusFiguresTest, TheScanFindsTheHalfFocusOfRingsAndNotOfRandomPinholes) {
  for (const Placement placement : {Placement::Rings, Placement::Random}) {
    DesignParams p = Small();
    p.nZones = 92;
    p.placement = placement;
    Sieve s;
    ASSERT_FALSE(Design(p, s));
    FociScanOptions scan;
    const ApertureTable table = TableOf(s.pinholes, 2 * scan.dFrom * 5000);
    const FocusFigures figures = FiguresAround(table, 5000);
    FocusOptions options;
    options.nThreads = 2;
    FociScan found;
    ASSERT_FALSE(ScanFoci(table, 0.6328, 5000, figures.peak, scan, options, found));
    EXPECT_FALSE(found.bWindowed);
    EXPECT_GT(found.nPoints, 100u);
    const AxialFocus* half = nullptr;
    for (const AxialFocus& f : found.foci) {
      if (f.nOrder == 2) half = &f;
      EXPECT_GT(std::fabs(f.dZ - figures.peak.dZ), 100) << "the main focus counted as another";
    }
    ASSERT_NE(half, nullptr);
    EXPECT_NEAR(half->dZ, 2500, 50);
    EXPECT_NEAR(half->dRelative, half->dIntensity / figures.peak.dIntensity, 1e-12);
    if (placement == Placement::Rings) {
      EXPECT_TRUE(half->bAbove);
      EXPECT_GT(half->dRelative, 0.2);
      EXPECT_TRUE(found.bWarning);
    } else {
      EXPECT_FALSE(half->bAbove);
      EXPECT_LT(half->dRelative, 0.05);
    }
    // A bound on the work narrows the scan to the windows around f/m.
    scan.dMaxTerms = 1e6;
    FociScan narrow;
    ASSERT_FALSE(ScanFoci(table, 0.6328, 5000, figures.peak, scan, options, narrow));
    EXPECT_TRUE(narrow.bWindowed);
    EXPECT_LE(static_cast<double>(narrow.nPoints) * static_cast<double>(table.area.size()) / 2, 1.2e6);
  }
}

TEST(SieveFocusFiguresTest, TheBandwidthIsOneOverTheZonesAndRebinningKeepsTheArea) {
  const ApertureFigures a = FiguresOfReach(ZoneRadius(40, 0.6328, 5000), 0.6328, 5000);
  EXPECT_DOUBLE_EQ(a.dZones, std::pow(ZoneRadius(40, 0.6328, 5000), 2) / (0.6328 * 5000));
  EXPECT_NEAR(a.dZones, 40, 0.1);
  EXPECT_DOUBLE_EQ(a.dBandwidth, 1 / a.dZones);
  Sieve s;
  ASSERT_FALSE(Design(Small(), s));
  const ApertureTable fine = TableOf(s.pinholes, 1000);
  const ApertureTable coarse = Rebinned(fine, 4.5 * fine.dStep);
  EXPECT_DOUBLE_EQ(coarse.dStep, 4 * fine.dStep);
  EXPECT_NEAR(OpenArea(coarse), OpenArea(fine), 1e-9 * OpenArea(fine));
  EXPECT_NEAR(OnAxisIntensity(coarse, 0.6328, 5000), OnAxisIntensity(fine, 0.6328, 5000),
              0.01 * OnAxisIntensity(fine, 0.6328, 5000));
  EXPECT_EQ(FocalPlaneIntensity(fine, 0.6328, 5000, 0), OnAxisIntensity(fine, 0.6328, 5000));
  FocalSpot none;
  ASSERT_FALSE(FocalSpotOf(ApertureTable{}, 0.6328, 5000, FocusOptions{}, none));
  EXPECT_EQ(none.dFwhm, 0);
}

}  // namespace
}  // namespace halvex::sieve
