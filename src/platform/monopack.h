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

}  // namespace halvex
