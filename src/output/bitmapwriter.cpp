/*
 * Turns a monochrome surface into a complete 1-bit bitmap file in memory, then hands those bytes
 * to a replacing write. Encoding sizes the buffer, fills in the header and reads the pixel rows in
 * behind it. Storing passes the buffer on unchanged, so it must have been encoded before.
 */
#include "output/bitmapwriter.h"

#include <array>
#include <cstring>
#include <span>

#include "platform/fileio.h"

namespace halvex {

namespace {

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFFu);
  Put16(p + 2, v >> 16);
}

}  // namespace

std::size_t MonoImageBytes(int width, int height) {
  // A 33 x 10 image needs two 32-bit words a row, so 8 bytes a row and 80 in all.
  return MonoRowBytes(width) * static_cast<std::size_t>(height);
}

void FillMonoBmpHeader(int width, int height, std::uint8_t* h) {
  // The fields not set below rely on this zero, among them the compression (none) and colour 0.
  std::memset(h, 0, kMonoBmpHeaderBytes);
  const auto size = static_cast<std::uint32_t>(kMonoBmpHeaderBytes + MonoImageBytes(width, height));
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, size);                       // bfSize
  Put32(h + 10, kMonoBmpHeaderBytes);       // bfOffBits
  Put32(h + 14, 40);                        // biSize
  Put32(h + 18, static_cast<std::uint32_t>(width));
  Put32(h + 22, static_cast<std::uint32_t>(height));  // positive: bottom row first
  Put16(h + 26, 1);                         // biPlanes
  Put16(h + 28, 1);                         // biBitCount
  Put32(h + 46, 2);                         // biClrUsed
  // Colour 0 black (all zero), colour 1 white: blue, green, red, reserved.
  h[58] = h[59] = h[60] = 0xFF;
}

bool EncodeMonoBmp(const CSurface& surface, std::vector<std::uint8_t>& file) {
  const int w = surface.Width(), h = surface.Height();
  // Resizing comes first because it may move the buffer, and both pointers below are taken from
  // it.
  file.resize(kMonoBmpHeaderBytes + MonoImageBytes(w, h));
  FillMonoBmpHeader(w, h, file.data());
  return ReadBackMono(surface, file.data() + kMonoBmpHeaderBytes);
}

Error StoreMonoBmp(const std::vector<std::uint8_t>& file, const std::string& path) {
  const std::array<std::span<const std::uint8_t>, 1> parts{std::span<const std::uint8_t>(file)};
  return WriteFileReplacing(path, parts);
}

Error StoreMonoBmp(const std::vector<std::uint8_t>& file, const Folder& folder, const std::string& name) {
  // The span only borrows the bytes, so `file` must stay unchanged until the write returns.
  const std::array<std::span<const std::uint8_t>, 1> parts{std::span<const std::uint8_t>(file)};
  return folder.WriteReplacing(name, parts, ErrorCode::TileWriteFailed);
}

}  // namespace halvex
