// The DXF reader on hostile files: it walks them from a memory file into a
// sink that checks what it is told. Whatever the bytes, the walk ends with
// success or an error that names a line; the unit comes once, first; every
// number told is finite, radii and magnifications are not negative, arrays
// have counts DXF can hold and polygons at least three vertices and no more
// than the cap.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flattencheck.h"
#include "layout/dxf.h"

namespace {

using halvex::DxfReader;
using halvex::LayerRef;
using halvex::Placement;
using halvex::Repetition;
using halvex::Vec2;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

class CheckingSink final : public halvex::LayoutSink {
 public:
  void Unit(double um) override {
    Check(!bUnit_ && !bCell_ && std::isfinite(um) && um >= 0);
    bUnit_ = true;
  }
  void TopCell(std::string_view name) override { Check(bUnit_ && name == halvex::kDxfEntitiesCell); }
  void BeginCell(std::string_view name) override {
    Check(bUnit_ && !name.empty() && name.size() <= DxfReader::kMaxLine);
    bCell_ = true;
  }
  void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* repetition) override {
    Shaped(layer, repetition);
    Check(Finite(centre) && std::isfinite(r) && r >= 0);
  }
  void Polygon(const LayerRef& layer, const Vec2* vertices, std::size_t count, const Repetition* repetition) override {
    Shaped(layer, repetition);
    Check(count >= 3 && count <= DxfReader::kMaxVertices);
    for (std::size_t i = 0; i < count; ++i) Check(Finite(vertices[i]));
  }
  void Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) override {
    Shaped(layer, repetition);
    Check(!kind.empty() && Finite(at));
  }
  void Other(std::string_view kind) override { Check(bCell_ && !kind.empty()); }
  void Place(std::string_view cell, const Placement& p, const Repetition* repetition) override {
    Check(bCell_ && !cell.empty() && Finite(p.at) && std::isfinite(p.angleDeg));
    Check(std::isfinite(p.mag) && p.mag > 0 && std::isfinite(p.magY) && p.magY >= 0 && p.magY != p.mag);
    if (repetition) {
      Check(repetition->n >= 1 && repetition->n <= 32767 && repetition->m >= 1 && repetition->m <= 32767);
      Check(repetition->n * repetition->m > 1 && Finite(repetition->a) && Finite(repetition->b));
      Check(repetition->offsets.empty());
    }
  }

 private:
  void Shaped(const LayerRef& layer, const Repetition* repetition) const {
    Check(bCell_ && repetition == nullptr && layer.name.size() <= DxfReader::kMaxLine);
  }
  bool bUnit_ = false, bCell_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("fuzz.dxf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  CheckingSink sink;
  const halvex::Error e = DxfReader().Walk("/proc/self/fd/" + std::to_string(fd), sink);
  if (!e) halvex::fuzz::CheckFlattened("/proc/self/fd/" + std::to_string(fd), std::make_unique<DxfReader>());
  close(fd);
  if (e) {
    Check(e.code == halvex::ErrorCode::LayoutInvalid && !e.sText.empty());
    const auto where = static_cast<halvex::Error::Where>(e.n[1]);
    Check(where == halvex::Error::Where::Nowhere || (where == halvex::Error::Where::Line && e.n[0] >= 1));
  }
  return 0;
}
