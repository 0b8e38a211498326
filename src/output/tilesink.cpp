#include "output/tilesink.h"

#include "output/bitmapwriter.h"

namespace halvex {

namespace {

class BmpSink final : public TileSink {
 public:
  std::string FileName(long long number) const override { return TileFileName(number, "bmp"); }
  std::size_t FileBytes(const TilePlan& plan) const override { return TileFileBytes(plan); }
  Error Store(const Folder& folder, long long number, const std::vector<std::uint8_t>& file) const override {
    return StoreMonoBmp(file, folder, FileName(number));
  }
  Error Load(const Folder& folder, const TilePlan& plan, long long number, ErrorCode code,
             std::vector<std::uint8_t>& file) const override {
    return folder.ReadFile(FileName(number), code, file, FileBytes(plan));
  }
};

}  // namespace

const TileSink& BmpTileSink() {
  static const BmpSink sink;
  return sink;
}

}  // namespace halvex
