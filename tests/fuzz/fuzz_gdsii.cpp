// The GDSII reader on hostile bytes, written to a memory file and walked by
// its /proc/self/fd name: whatever the records say, the walk ends with
// success or an error, and what it tells the sink is sound (a positive unit
// first, whole 32-bit coordinates, polygons of at least 3 vertices,
// placements of a positive magnification and arrays of positive counts).
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flattencheck.h"
#include "layout/gdsii.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool OnGrid(double v) { return std::isfinite(v) && v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0; }
bool OnGrid(halvex::Vec2 p) { return OnGrid(p.x) && OnGrid(p.y); }

class CheckingSink final : public halvex::LayoutSink {
 public:
  void Unit(double um) override {
    Check(!bUnit_ && std::isfinite(um) && um > 0);
    bUnit_ = true;
  }
  void TopCell(std::string_view) override { Check(false); }  // GDSII names none
  void BeginCell(std::string_view) override {
    Check(bUnit_);
    bCell_ = true;
  }
  void Disc(const halvex::LayerRef&, halvex::Vec2, double, const halvex::Repetition*) override { Check(false); }
  void Polygon(const halvex::LayerRef& layer, const halvex::Vec2* vertices, std::size_t count,
               const halvex::Repetition* repetition) override {
    Layer(layer);
    Check(count >= 3 && count <= 8191 && !repetition);
    for (std::size_t i = 0; i < count; ++i) Check(OnGrid(vertices[i]));
  }
  void Shape(const halvex::LayerRef& layer, std::string_view kind, halvex::Vec2 at,
             const halvex::Repetition* repetition) override {
    Layer(layer);
    Check(!kind.empty() && OnGrid(at) && !repetition);
  }
  void Other(std::string_view kind) override { Check(bCell_ && (kind == "TEXT" || kind == "NODE")); }
  void Place(std::string_view, const halvex::Placement& p, const halvex::Repetition* repetition) override {
    Check(bCell_ && OnGrid(p.at) && std::isfinite(p.mag) && p.mag > 0 && p.magY == 0 && std::isfinite(p.angleDeg));
    if (repetition) {
      Check(repetition->n >= 1 && repetition->n <= 32767 && repetition->m >= 1 && repetition->m <= 32767);
      Check(std::isfinite(repetition->a.x) && std::isfinite(repetition->a.y) && std::isfinite(repetition->b.x) &&
            std::isfinite(repetition->b.y) && repetition->offsets.empty());
    }
  }

 private:
  void Layer(const halvex::LayerRef& layer) const {
    Check(bCell_ && layer.layer >= 0 && layer.layer <= 65535 && layer.datatype >= 0 && layer.datatype <= 65535);
  }
  bool bUnit_ = false, bCell_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("fuzz.gds", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
  CheckingSink sink;
  const halvex::Error e = halvex::GdsiiReader().Walk("/proc/self/fd/" + std::to_string(fd), sink);
  if (e.code == halvex::ErrorCode::LayoutInvalid) {
    Check(!e.sText.empty() && e.n[0] >= 0 && e.n[0] <= static_cast<long long>(size));
  } else {
    Check(!e);
    halvex::fuzz::CheckFlattened("/proc/self/fd/" + std::to_string(fd), std::make_unique<halvex::GdsiiReader>());
  }
  return 0;
}
