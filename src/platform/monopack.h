// Packing a row of a black-and-white 24-bit surface into 1 bit per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex {

// Copies `width` pixels (3 bytes each) from `src` to `dst` and packs them into
// `bits`: pixel i is bit 7 - i % 8 of byte i / 8, set for white; the bits
// behind the last pixel and the bytes up to `rowBytes` are zero. The row must
// hold only black (0, 0, 0) and white (255, 255, 255) pixels: the red byte's
// top bit decides. Returns the OR of the packed bytes (0 for an all-black row).
// Packs `n` pixels from `src` into ceil(n / 8) bytes at `bits` (the bits
// behind the last pixel zero); same rule as below. Returns the OR of the bytes.
std::uint8_t PackPixels(const std::uint8_t* src, int n, std::uint8_t* bits);

std::uint8_t CopyAndPackRow(const std::uint8_t* src, std::uint8_t* dst, int width,
                            std::uint8_t* bits, std::size_t rowBytes);

}  // namespace halvex
