// Packing a row of a black-and-white 24-bit surface into 1 bit per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex {

// The one rule that turns a 24-bit pixel into a bit: white when the top bit
// of its first byte (red) is set. The surfaces that become tiles are painted
// only black (0, 0, 0) and white (255, 255, 255), for which any channel tells.
//
// Packs `n` pixels (3 bytes each) from `src` into ceil(n / 8) bytes at `bits`:
// pixel i is bit 7 - i % 8 of byte i / 8, set for white; the bits behind the
// last pixel are zero. Returns the OR of the bytes (0 for an all-black run).
std::uint8_t PackPixels(const std::uint8_t* src, int n, std::uint8_t* bits);

// Set bits of a word, inline: the classic sum of bit fields (a call to the
// compiler's helper costs more than this where POPCNT may not be assumed).
inline int PopCount64(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// Set bits of `n` bytes, and set bits of their XOR with `n` other bytes
// (the POPCNT instruction where the processor has it).
long long CountBits(const std::uint8_t* p, std::size_t n);
long long CountDifferingBits(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

}  // namespace halvex
