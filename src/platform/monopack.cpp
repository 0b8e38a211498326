#include "platform/monopack.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HALVEX_HAVE_SSSE3_PATH 1
#endif

namespace halvex {

namespace {

std::uint8_t PackScalar(const std::uint8_t* src, int from, int width, std::uint8_t* bits) {
  std::uint8_t any = 0;
  for (int x = from; x < width; x += 8) {
    std::uint8_t byte = 0;
    const int n = width - x < 8 ? width - x : 8;
    for (int k = 0; k < n; ++k) byte |= static_cast<std::uint8_t>((src[3 * (x + k)] >> 7) << (7 - k));
    bits[x >> 3] = byte;
    any |= byte;
  }
  return any;
}

#ifdef HALVEX_HAVE_SSSE3_PATH
// Sixteen pixels (48 bytes) a step: pixel i's red byte is byte 3i. Three
// shuffles move the red bytes of the three 16-byte loads into one vector,
// pixel i in lane 8 * (i / 8) + 7 - i % 8, so that the lanes' top bits read
// out (movemask) as the two packed bytes, leftmost pixel in the top bit.
__attribute__((target("ssse3"))) std::uint8_t PackSsse3(const std::uint8_t* src, int width,
                                                        std::uint8_t* bits, int& done) {
  // Pixels 0..5 from the first load (bytes 0, 3, ..., 15) into lanes 7..2.
  const __m128i fromA = _mm_setr_epi8(-1, -1, 15, 12, 9, 6, 3, 0, -1, -1, -1, -1, -1, -1, -1, -1);
  // Pixels 6, 7 (bytes 18, 21) into lanes 1, 0; pixels 8..10 (bytes 24, 27, 30)
  // into lanes 15..13.
  const __m128i fromB = _mm_setr_epi8(5, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14, 11, 8);
  // Pixels 11..15 (bytes 33, ..., 45) into lanes 12..8.
  const __m128i fromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 13, 10, 7, 4, 1, -1, -1, -1);
  std::uint8_t any = 0;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const auto* p = reinterpret_cast<const __m128i*>(src + 3 * x);
    const __m128i red = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(p), fromA), _mm_shuffle_epi8(_mm_loadu_si128(p + 1), fromB)),
        _mm_shuffle_epi8(_mm_loadu_si128(p + 2), fromC));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(red));
    bits[x >> 3] = static_cast<std::uint8_t>(mask);
    bits[(x >> 3) + 1] = static_cast<std::uint8_t>(mask >> 8);
    any |= static_cast<std::uint8_t>(mask | (mask >> 8));
  }
  done = x;
  return any;
}

// Sixty-four pixels (192 bytes) a step with byte permutes across two
// 64-byte registers: the first gathers the red bytes that lie in the first
// 128 bytes, the second those in the last 128; the lanes are placed as above.
__attribute__((target("avx512bw,avx512vbmi"))) std::uint8_t PackAvx512(const std::uint8_t* src, int width,
                                                                      std::uint8_t* bits, int& done) {
  // Lane L holds pixel 8 * (L / 8) + 7 - L % 8, whose red byte is 3 * pixel:
  // its index into the first 128 bytes, or into the last 128 (from byte 64).
  struct Tables {
    alignas(64) std::uint8_t low[64];
    alignas(64) std::uint8_t high[64];
  };
  static constexpr Tables kTables = [] {
    Tables t{};
    for (int lane = 0; lane < 64; ++lane) {
      const int red = 3 * (lane / 8 * 8 + 7 - lane % 8);
      t.low[lane] = static_cast<std::uint8_t>(red < 128 ? red : 0);
      t.high[lane] = static_cast<std::uint8_t>(red >= 64 ? red - 64 : 0);
    }
    return t;
  }();
  // Lanes whose pixel's red byte lies at 128 or beyond take the second permute.
  static constexpr std::uint64_t fromHigh = [] {
    std::uint64_t m = 0;
    for (int lane = 0; lane < 64; ++lane) {
      if (3 * (lane / 8 * 8 + 7 - lane % 8) >= 128) m |= std::uint64_t{1} << lane;
    }
    return m;
  }();
  const __m512i low = _mm512_load_si512(kTables.low), high = _mm512_load_si512(kTables.high);
  std::uint8_t any = 0;
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const std::uint8_t* p = src + 3 * x;
    const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), c = _mm512_loadu_si512(p + 128);
    const __m512i first = _mm512_permutex2var_epi8(a, low, b);
    const __m512i second = _mm512_permutex2var_epi8(b, high, c);
    const __m512i red = _mm512_mask_blend_epi8(fromHigh, first, second);
    const std::uint64_t mask = _mm512_movepi8_mask(red);
    std::memcpy(bits + x / 8, &mask, 8);
    std::uint64_t folded = mask | (mask >> 32);
    folded |= folded >> 16;
    folded |= folded >> 8;
    any |= static_cast<std::uint8_t>(folded);
  }
  done = x;
  return any;
}

bool HaveAvx512Vbmi() {
  static const bool have = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return have;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

template <typename Word>
long long CountWords(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, Word popcount) {
  long long count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y = 0;
    std::memcpy(&x, a + i, 8);
    if (b) std::memcpy(&y, b + i, 8);
    count += popcount(x ^ y);
  }
  for (; i < n; ++i) count += popcount(static_cast<std::uint64_t>(a[i] ^ (b ? b[i] : 0)));
  return count;
}

#ifdef HALVEX_HAVE_SSSE3_PATH
__attribute__((target("popcnt"))) long long CountPopcnt(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  return CountWords(a, b, n, [](std::uint64_t w) { return __builtin_popcountll(w); });
}

bool HavePopcnt() {
  static const bool have = __builtin_cpu_supports("popcnt");
  return have;
}
#endif

long long Count(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
#ifdef HALVEX_HAVE_SSSE3_PATH
  if (HavePopcnt()) return CountPopcnt(a, b, n);
#endif
  return CountWords(a, b, n, [](std::uint64_t w) { return __builtin_popcountll(w); });
}

}  // namespace

long long CountBits(const std::uint8_t* p, std::size_t n) { return Count(p, nullptr, n); }

long long CountDifferingBits(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) { return Count(a, b, n); }

std::uint8_t PackPixels(const std::uint8_t* src, int width, std::uint8_t* bits) {
  int done = 0;
  std::uint8_t any = 0;
#ifdef HALVEX_HAVE_SSSE3_PATH
  if (HaveAvx512Vbmi()) {
    any = PackAvx512(src, width, bits, done);
  }
  if (HaveSsse3()) {
    int more = 0;
    any |= PackSsse3(src + 3 * done, width - done, bits + done / 8, more);
    done += more;
  }
#endif
  return any | PackScalar(src, done, width, bits);
}

}  // namespace halvex
