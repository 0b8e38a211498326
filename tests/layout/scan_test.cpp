// The line scanners against the C library's sscanf itself, on a corpus of
// tricky lines and on random ones, in the "C" locale and under a comma-decimal
// process locale.
#include "layout/scan.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace halvex {
namespace {

// sscanf in the "C" locale: the reference.
template <typename F>
auto InCLocale(F f) {
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // uselocale affects the calling thread only, so the process locale stays as the test set it. The
  // old locale goes back before freelocale, since a locale still in use must not be freed.
  locale_t old = uselocale(c);
  auto result = f();
  uselocale(old);
  freelocale(c);
  return result;
}

// Compares bits, so -0 and 0 count as different; two NaNs match whatever their sign or payload.
bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// Gathers inputs where a scanner can easily part from sscanf: unfinished exponents such as 1e+,
// hexadecimal floats, nan(...), commas, and values at the limits of float and int.
std::vector<std::string> Corpus() {
  std::vector<std::string> c = {
      "", " ", "\t", "1 2 3", "0 0 5", "12.5 -3 0.75", "1 2 3 trailing text", "1 2", "1",
      "+1.5 -2e3 .5", "1e 2 3", "1e+ 2 3", "1e-x 2 3", "1.5e-3x 2 3", "1.5E+3 2E2 3e0",
      "inf nan -inf", "INF NAN infinity", "infinit 1 2", "nan(123) 1 2", "nan( 1 2", "-nan 1 2",
      "0x1p3 0x.8 0X1P-2", "0x 1 2", "0xg 1 2", "0x1.fffffep127 1 2", "1,5 2 3", "1, 2, 3",
      "1 ,2 3", "abc", "a 1 2 3", "\t1\t2\t3", "  1   2   3  ", "1. 2. 3.", ". 1 2", "- 1 2",
      "+ 1 2", "-.5 +.5 -0", "1e400 -1e400 1e-50", "3.4028235e38 3.4028236e38 1.17549435e-38",
      "1e-45 1.4e-45 7e-46", "00001.5000 -000 +0.0e0", "1 2 3\r", "\v1\f2\n3", "1\n2 3",
      "12345678901234567890123456789 1 2", "0.1 0.2 0.3", "16777217 16777216 33554435",
      "1e+10 1e+38 1e39", "--1 2 3", "+-1 2 3", "1e2e3 4 5", "1..2 3 4", "0x1p 1 2",
      "0x1p-200 1 2", "1 2 3 4 5 6 7", "1000 8 4 3", "1.5 2 3 4", "+3 -4 0005 -0",
      "2147483647 -2147483648 1 2", "0x10 010 1 2", "3000 2000 1 0.5 1500 1000",
      "1 0.7 1 0.7 0 0", "1e3,2 1", "Infinity -Infinity NaN", "i 1 2", "n 1 2",
  };
  // Long inputs: 1e-601 underflows even a double, 800 nines overflow one, and the tail of 100000
  // characters follows three complete numbers.
  c.push_back("0." + std::string(600, '0') + "1 1 2");
  c.push_back(std::string(800, '9') + " 1 2");
  c.push_back("1 2 3 " + std::string(100000, 'x'));
  c.push_back("1." + std::string(300, '3') + "e-2 4 5");
  return c;
}

// Returns 2n lines, n of noise and then n of formatted numbers. The fixed seed makes the noise
// repeatable with a given standard library.
std::vector<std::string> RandomLines(int n) {
  // Repeated digits make up 40 of the 63 characters, so numbers form often among the noise.
  static const char alphabet[] = "0123456789012345678901234567890123456789+-..eEexXpPinfaINFA ,\t ";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(0, 40);
  // Both bounds are inclusive and sizeof counts the terminating zero, hence minus 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string s;
    const int l = len(rng);
    for (int k = 0; k < l; ++k) s += alphabet[pick(rng)];
    lines.push_back(s);
  }
  // Plain numbers too, the common form, with many digits.
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (int i = 0; i < n; ++i) {
    char buf[128];
    // Precision cycles through 0 to 11 decimals and 1 to 17 significant digits. The decimal point
    // follows the process locale, so under de_DE these lines hold commas.
    std::snprintf(buf, sizeof buf, "%.*f %.*g %.9e", i % 12, value(rng), 1 + i % 17, value(rng),
                  value(rng) * 1e-9);
    lines.push_back(buf);
  }
  return lines;
}

// Both sides start from the same seeds, so an output that sscanf leaves alone must be left alone
// by the scanner too: "1 ,2 3" returns 1 and keeps 11.5 and 13. A blank line returns EOF, not 0. A
// failed ASSERT leaves this function, and the caller's loop goes on to the next line.
void ExpectLikeSscanf(const std::string& line) {
  const float seed[6] = {-7.25f, 11.5f, 13.0f, 17.0f, 19.0f, 23.0f};
  {
    float ex = seed[0], ey = seed[1], er = seed[2];
    const int expected = InCLocale([&] { return std::sscanf(line.c_str(), "%f %f %f", &ex, &ey, &er); });
    float x = seed[0], y = seed[1], r = seed[2];
    ASSERT_EQ(ScanFloat3(line.c_str(), x, y, r), expected) << "[" << line.substr(0, 80) << "]";
    EXPECT_TRUE(SameFloat(x, ex) && SameFloat(y, ey) && SameFloat(r, er)) << "[" << line.substr(0, 80) << "]";
  }
  {
    float e[6], v[6];
    std::memcpy(e, seed, sizeof e);
    std::memcpy(v, seed, sizeof v);
    const int expected = InCLocale([&] {
      return std::sscanf(line.c_str(), "%f %f %f %f %f %f", &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
    });
    ASSERT_EQ(ScanFloat6(line.c_str(), v), expected) << "[" << line.substr(0, 80) << "]";
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(SameFloat(v[i], e[i])) << i << " [" << line.substr(0, 80) << "]";
  }
  {
    int e[4] = {-1, -2, -3, -4}, v[4] = {-1, -2, -3, -4};
    const int expected = InCLocale([&] { return std::sscanf(line.c_str(), "%d %d %d %d", &e[0], &e[1], &e[2], &e[3]); });
    ASSERT_EQ(ScanInt4(line.c_str(), v), expected) << "[" << line.substr(0, 80) << "]";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], e[i]) << i << " [" << line.substr(0, 80) << "]";
  }
}

TEST(ScanTest, CorpusMatchesSscanf) {
  for (const auto& line : Corpus()) ExpectLikeSscanf(line);
}

TEST(ScanTest, RandomLinesMatchSscanf) {
  for (const auto& line : RandomLines(100000)) ExpectLikeSscanf(line);
}

TEST(ScanTest, CommaDecimalProcessLocaleDoesNotChangeResults) {
  const char* previous = setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale may overwrite the string the pointer refers to.
  const std::string saved = previous ? previous : "C";
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing (scripts/setup generates it)";
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  float x = 0, y = 0, r = 0;
  // A scanner that followed the process locale would take 0, stop at the point and return 1.
  EXPECT_EQ(ScanFloat3("0.5 1.25 2.5", x, y, r), 3);
  EXPECT_EQ(x, 0.5f);
  EXPECT_EQ(y, 1.25f);
  EXPECT_EQ(r, 2.5f);
  for (const auto& line : Corpus()) ExpectLikeSscanf(line);
  for (const auto& line : RandomLines(2000)) ExpectLikeSscanf(line);
  // Puts the process locale back for tests that run later in the same process.
  setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace halvex
