// The area of a rectangle within a disc about the origin, and its spread
// over the bins of u = s^2, against a brute-force count of a fine grid's
// cell centres.
#include "sieve/tileaperture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace halvex::sieve {
namespace {

struct RectCase {
  const char* name;
  double x0, y0, x1, y1, R;
};

const RectCase kRects[] = {
    {"inside", 0.2, 0.3, 0.5, 0.6, 2},
    {"outside", 3, 3, 4, 4, 2},
    {"outside-one-side-near", 2.01, -0.5, 3, 0.5, 2},
    {"straddling-the-edge", 1, 0.5, 3, 1.5, 2},
    {"around-the-axis", -1, -0.5, 1.5, 0.7, 1},
    {"holding-the-disc", -3, -3, 3, 3, 2},
    {"negative-quadrant", -2.5, -1.8, -0.4, -0.2, 2},
    {"across-the-x-axis-left", -1.9, -0.3, -1.1, 0.4, 2},
    {"across-the-y-axis-below", -0.7, -1.95, 0.2, -1.2, 2},
    {"corner-on-the-circle", 0, 0, 3, 4, 5},
    {"a-far-pixel-row-cut", 99.5, 10, 101.5, 10.5, 100.2},
};

// The area by counting the centres of n x n cells of the rectangle that lie
// in the disc.
double Counted(const RectCase& c, int n) {
  const double w = (c.x1 - c.x0) / n, h = (c.y1 - c.y0) / n;
  long long in = 0;
  for (int i = 0; i < n; ++i) {
    const double x = c.x0 + (i + 0.5) * w;
    for (int j = 0; j < n; ++j) {
      const double y = c.y0 + (j + 0.5) * h;
      in += x * x + y * y <= c.R * c.R;
    }
  }
  return static_cast<double>(in) * w * h;
}

class RectangleInDiscTest : public testing::TestWithParam<RectCase> {};

TEST_P(RectangleInDiscTest, AreaIsTheGridCountsWithinItsResolution) {
  const RectCase& c = GetParam();
  const int n = 1500;
  const double area = (c.x1 - c.x0) * (c.y1 - c.y0);
  const double exact = RectangleInDisc(c.x0, c.y0, c.x1, c.y1, c.R * c.R);
  // The count errs by cells the circle cuts: some of its length over the
  // cells' size, the fraction of each it gets wrong averaging out.
  const double cell = std::max((c.x1 - c.x0), (c.y1 - c.y0)) / n;
  EXPECT_NEAR(exact, Counted(c, n), 2 * std::numbers::pi * c.R * cell * 0.05 + 1e-12) << c.name;
  EXPECT_GE(exact, 0) << c.name;
  EXPECT_LE(exact, area * (1 + 1e-12)) << c.name;
  EXPECT_LE(exact, std::numbers::pi * c.R * c.R * (1 + 1e-12)) << c.name;
}

TEST_P(RectangleInDiscTest, ItsSpreadOverUIsTheGridsCountBinByBinAndAddsUpToItsArea) {
  const RectCase& c = GetParam();
  const double step = 0.37;
  const auto bins = static_cast<std::size_t>(TableBins(std::hypot(std::max(std::fabs(c.x0), std::fabs(c.x1)),
                                                                   std::max(std::fabs(c.y0), std::fabs(c.y1))),
                                                        step));
  std::vector<double> area(bins, 0);
  SpreadRectangle(c.x0, c.y0, c.x1, c.y1, step, area);
  const int n = 1200;
  const double w = (c.x1 - c.x0) / n, h = (c.y1 - c.y0) / n;
  std::vector<double> counted(bins, 0);
  for (int i = 0; i < n; ++i) {
    const double x = c.x0 + (i + 0.5) * w;
    for (int j = 0; j < n; ++j) {
      const double y = c.y0 + (j + 0.5) * h;
      counted[static_cast<std::size_t>((x * x + y * y) / step)] += w * h;
    }
  }
  double sum = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    sum += area[b];
    // Each bin's edges are circles of length at most 2 pi (R + reach).
    const double edge = 2 * std::numbers::pi * std::sqrt((b + 1) * step) * std::max(w, h);
    EXPECT_NEAR(area[b], counted[b], 2 * edge * 0.05 + 1e-12) << c.name << " bin " << b;
  }
  EXPECT_NEAR(sum, (c.x1 - c.x0) * (c.y1 - c.y0), 1e-12 * (1 + sum)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RectangleInDiscTest, testing::ValuesIn(kRects),
                         [](const testing::TestParamInfo<RectCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST(RectangleInDiscTest, AFarPixelKeepsItsAreaToAPartInAMillion) {
  // A 0.5 um pixel 10 mm out, cut by circles a bin apart: the closed forms
  // take differences of areas of 1e8 um^2.
  const double x0 = 7071.0, y0 = 7071.5, x1 = 7071.5, y1 = 7072.0;
  const double step = 6328.0 / 32;
  std::vector<double> area(static_cast<std::size_t>(TableBins(std::hypot(x1, y1), step)), 0);
  SpreadRectangle(x0, y0, x1, y1, step, area);
  double sum = 0, negative = 0;
  for (const double a : area) {
    sum += a;
    negative = std::min(negative, a);
  }
  EXPECT_NEAR(sum, 0.25, 1e-12);
  EXPECT_GE(negative, -1e-6);
}

}  // namespace
}  // namespace halvex::sieve
