// The PNG and TIFF tile decoders on hostile bytes: the first byte picks the
// format and the size the caller expects, the rest is the file. Whatever it
// holds, a decode either fails or fills exactly the expected rows with the
// bits behind each row's last pixel clear, and re-encodes to the same bits.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/png.h"
#include "platform/tiffg4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool tiff = data[0] & 1;
  const int edge = 1 + (data[0] >> 1) % 64;
  const std::size_t rowBytes = (static_cast<std::size_t>(edge) + 7) / 8;
  // A guard byte after each row: the decoder must not write past a row.
  const std::size_t stride = rowBytes + 1;
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(edge), 0xA5);
  const halvex::MonoCanvas canvas{edge, edge, rows.data(), static_cast<std::ptrdiff_t>(stride)};
  const bool ok = tiff ? halvex::DecodeG4Tiff(data + 1, size - 1, canvas) : halvex::DecodeMonoPng(data + 1, size - 1, canvas);
  // Failed or not, nothing is written past a row.
  for (int y = 0; y < edge; ++y) {
    if (rows[stride * static_cast<std::size_t>(y) + rowBytes] != 0xA5) std::abort();
  }
  if (!ok) return 0;
  const int tail = edge % 8;
  for (int y = 0; y < edge; ++y) {
    const std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(y);
    if (tail && (row[rowBytes - 1] & (0xFF >> tail))) std::abort();
  }
  std::vector<std::uint8_t> file;
  const halvex::MonoRows in{edge, edge, rows.data(), static_cast<std::ptrdiff_t>(stride)};
  if (!(tiff ? halvex::EncodeG4Tiff(in, 100, file) : halvex::EncodeMonoPng(in, 1000, file))) std::abort();
  std::vector<std::uint8_t> again(rows.size(), 0xA5);
  const halvex::MonoCanvas back{edge, edge, again.data(), static_cast<std::ptrdiff_t>(stride)};
  if (!(tiff ? halvex::DecodeG4Tiff(file.data(), file.size(), back) : halvex::DecodeMonoPng(file.data(), file.size(), back)) ||
      again != rows) {
    std::abort();
  }
  return 0;
}
