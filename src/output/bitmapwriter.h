// The 1-bit tile bitmap file: a 14-byte file header, a 40-byte info header, a
// two-entry colour table (black, white) and the pixel rows bottom-up, each row
// padded to a multiple of 4 bytes. All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/folder.h"
#include "platform/surface.h"

namespace halvex {

constexpr std::size_t kMonoBmpHeaderBytes = 62;  // file header + info header + colour table

// Row length R = ((W + 31) / 32) * 4 and image size S = R * H.
std::size_t MonoImageBytes(int width, int height);

// The 62 header bytes for a W x H image, as written in front of the rows.
void FillMonoBmpHeader(int width, int height, std::uint8_t* out62);

// Reads the surface back into `file` (62 header bytes, then the rows) and
// returns true when any pixel is white. `file` is resized to 62 + S.
bool EncodeMonoBmp(const CSurface& surface, std::vector<std::uint8_t>& file);

// Writes an encoded file through a temporary name: the file is complete
// under `path` (or `name` in `folder`) or not there. DiskFull when the disk
// or the allowed file size is full, else TileWriteFailed.
[[nodiscard]] Error StoreMonoBmp(const std::vector<std::uint8_t>& file, const std::string& path);
[[nodiscard]] Error StoreMonoBmp(const std::vector<std::uint8_t>& file, const Folder& folder, const std::string& name);

}  // namespace halvex
