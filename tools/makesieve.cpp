// halvex-make-sieve: writes a deterministic photon-sieve circle list and its
// output settings file.
//
// Fresnel zone n has outer radius r_n = sqrt(n*lambda*f + (n*lambda/2)^2).
// Zone 1 becomes one central disc; every other odd zone from 3 on carries
// pinholes of diameter 1.5 * w_n (w_n the zone's width) on its mid radius,
// floor(0.5 * circumference / d) of them, at evenly spaced azimuths with a
// random phase per ring. Units are micrometres; the sieve is centred in the
// layout.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: halvex-make-sieve ZONES FOCAL_UM LAYOUT_UM PIXELS_PER_UM CIRCLES SETTINGS\n"
               "       [TILE MARGIN BLOCK_X BLOCK_Y]   (defaults 1000 8 4 3)\n");
}

// Uniform double in [0, 1) from the generator's raw output, the same on every
// platform (std::uniform_real_distribution is not).
double Unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 11) {
    Usage();
    return 2;
  }
  const int zones = std::atoi(argv[1]);
  const double focal = std::atof(argv[2]);
  const double layout = std::atof(argv[3]);
  const double pixelsPerUm = std::atof(argv[4]);
  int tile = 1000, margin = 8, blockX = 4, blockY = 3;
  if (argc == 11) {
    tile = std::atoi(argv[7]);
    margin = std::atoi(argv[8]);
    blockX = std::atoi(argv[9]);
    blockY = std::atoi(argv[10]);
  }
  if (zones < 1 || !(focal > 0) || !(layout > 0) || !(pixelsPerUm > 0)) {
    Usage();
    return 2;
  }
  std::FILE* out = std::fopen(argv[5], "w");
  if (!out) {
    std::perror(argv[5]);
    return 1;
  }
  constexpr double kLambda = 0.6328;
  constexpr double kPi = 3.14159265358979323846;
  auto radius = [&](int n) { return std::sqrt(n * kLambda * focal + std::pow(n * kLambda / 2, 2)); };
  std::mt19937_64 rng(1);
  const double centre = layout / 2;
  long count = 0;
  std::fprintf(out, "%.4f %.4f %.4f\n", centre, centre, radius(1));
  ++count;
  for (int n = 3; n <= zones; n += 4) {
    const double inner = radius(n - 1), outer = radius(n);
    const double width = outer - inner;
    const double mid = (inner + outer) / 2;
    const double d = 1.5 * width;
    const long holes = static_cast<long>(std::floor(0.5 * 2 * kPi * mid / d));
    const double phase = Unit(rng) * 2 * kPi;
    for (long k = 0; k < holes; ++k) {
      const double a = phase + 2 * kPi * static_cast<double>(k) / static_cast<double>(holes);
      std::fprintf(out, "%.4f %.4f %.4f\n", centre + mid * std::cos(a), centre + mid * std::sin(a),
                   d / 2);
      ++count;
    }
  }
  std::fclose(out);
  std::FILE* set = std::fopen(argv[6], "w");
  if (!set) {
    std::perror(argv[6]);
    return 1;
  }
  std::fprintf(set, "%g %g %g 1 0 0\n%d %d %d %d\n", layout, layout, pixelsPerUm, tile, margin,
               blockX, blockY);
  std::fclose(set);
  std::printf("%ld\n", count);
  return 0;
}
