// PNG encoding through libpng, at its fastest compression (the pictures are
// overviews, mostly smooth): bytes in memory, for the platform's file writes
// to store.
#pragma once

#include <cstdint>
#include <vector>

namespace halvex {

// Encodes `width` x `height` pixels of `channels` bytes each (1 grey, 3 RGB),
// rows top first, tightly packed. False when the encoder fails.
bool EncodePng(int width, int height, int channels, const std::uint8_t* pixels, std::vector<std::uint8_t>& out);

}  // namespace halvex
