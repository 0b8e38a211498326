// The OASIS reader on hostile bytes: a walk either ends or is refused as an
// invalid layout; never a crash. What it tells the sink holds: the unit
// first, positive, then shapes only in a cell, every number finite, layers
// and counts in range, repetitions whole.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flattencheck.h"
#include "layout/oasis.h"

namespace {

using namespace halvex;

// Aborts instead of returning, so that the fuzzer stops on the input that broke a rule and keeps
// it.
void Require(bool ok) {
  if (!ok) std::abort();
}

bool Finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

class CheckingSink final : public LayoutSink {
 public:
  void Unit(double um) override {
    Require(!bUnit_ && std::isfinite(um) && um > 0);
    bUnit_ = true;
  }
  void TopCell(std::string_view) override { std::abort(); }  // OASIS names none
  void BeginCell(std::string_view) override {
    Require(bUnit_);
    bCell_ = true;
  }
  void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* repetition) override {
    Shaped(layer, repetition);
    Require(Finite(centre) && std::isfinite(r) && r >= 0);
  }
  void Polygon(const LayerRef& layer, const Vec2* vertices, std::size_t count,
               const Repetition* repetition) override {
    Shaped(layer, repetition);
    // The ceiling is 4194304 + 2 = 4194306 vertices; a single vertex is already enough to pass.
    Require(count >= 1 && count <= (std::size_t{1} << 22) + 2);
    for (std::size_t i = 0; i < count; ++i) Require(Finite(vertices[i]));
  }
  void Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) override {
    Shaped(layer, repetition);
    Require(!kind.empty() && Finite(at));
  }
  void Other(std::string_view kind) override { Require(bCell_ && (kind == "TEXT" || kind == "XGEOMETRY")); }
  void Place(std::string_view, const Placement& p, const Repetition* repetition) override {
    Require(bCell_ && Finite(p.at) && std::isfinite(p.mag) && std::isfinite(p.angleDeg));
    Repeated(repetition);
  }

 private:
  // BeginCell demands a unit before it sets bCell_, so testing bCell_ here also proves that the
  // unit has come.
  void Shaped(const LayerRef& layer, const Repetition* repetition) {
    Require(bCell_ && layer.layer >= 0 && layer.datatype >= 0);
    Repeated(repetition);
  }
  // A null pointer means nothing is repeated and passes. Otherwise both counts, both steps and
  // each explicit offset are checked, with at most 2^24 = 16777216 offsets.
  static void Repeated(const Repetition* r) {
    if (!r) return;
    Require(r->n >= 1 && r->m >= 1 && Finite(r->a) && Finite(r->b));
    Require(r->offsets.size() <= (std::size_t{1} << 24));
    for (const Vec2& v : r->offsets) Require(Finite(v));
  }

  bool bUnit_ = false, bCell_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("oasis", 0);
  if (fd < 0) return 0;
  // A short or failed write drops the input without a failure, since the file would not hold the
  // bytes under test.
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  // The flags must start false for each input, or the next input's unit would count as a repeated
  // one.
  CheckingSink sink;
  const Error e = OasisReader().Walk("/proc/self/fd/" + std::to_string(fd), sink);
  // The name under /proc/self/fd resolves only while the descriptor is open, so the close has to
  // wait for this second reading.
  if (!e) halvex::fuzz::CheckFlattened("/proc/self/fd/" + std::to_string(fd), std::make_unique<OasisReader>());
  close(fd);
  Require(!e || e.code == ErrorCode::LayoutInvalid);
  return 0;
}
