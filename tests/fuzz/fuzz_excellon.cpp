// The Excellon reader on hostile files: the bytes as a file in memory,
// walked into a sink that checks what it is told. Nothing may crash; a file
// refused is refused as LayoutInvalid at a line of it; the unit is told once,
// first, as millimetres or inches; every number is finite, every radius not
// negative, every repeat count within the reader's bound; a line tells at
// most a few events.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flattencheck.h"
#include "layout/excellon.h"

namespace {

using halvex::LayerRef;
using halvex::Repetition;
using halvex::Vec2;

bool Finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

class CheckingSink final : public halvex::LayoutSink {
 public:
  long long events = 0;

  void Unit(double um) override {
    if (events++ != 0 || (um != 1000 && um != 25400)) std::abort();
  }
  void TopCell(std::string_view name) override { Cell(name, 1); }
  void BeginCell(std::string_view name) override { Cell(name, 2); }
  void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* repetition) override {
    Shaped(layer, centre);
    if (!std::isfinite(r) || r < 0) std::abort();
    if (repetition && (repetition->n < 1 || repetition->n > halvex::ExcellonReader::kMaxRepeats ||
                       repetition->m != 1 || !Finite(repetition->a) || !repetition->offsets.empty())) {
      std::abort();
    }
  }
  void Polygon(const LayerRef&, const Vec2*, std::size_t, const Repetition*) override { std::abort(); }
  void Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) override {
    Shaped(layer, at);
    if (kind.empty() || repetition) std::abort();
  }
  void Other(std::string_view) override { std::abort(); }
  void Place(std::string_view, const halvex::Placement&, const Repetition*) override { std::abort(); }

 private:
  void Cell(std::string_view name, long long at) {
    if (events++ != at || name != "<drill>") std::abort();
  }
  void Shaped(const LayerRef& layer, Vec2 at) {
    if (events++ < 3 || !Finite(at) || layer.layer < 0 || layer.layer > halvex::ExcellonReader::kMaxTool) {
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("excellon", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  long long lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n' || data[i] == '\r';
  CheckingSink sink;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const halvex::Error e = halvex::ExcellonReader().Walk(path, sink);
  if (!e) halvex::fuzz::CheckFlattened(path, std::make_unique<halvex::ExcellonReader>());
  close(fd);
  if (e) {
    if (e.code != halvex::ErrorCode::LayoutInvalid || e.n[0] < 1 || e.n[0] > lines ||
        e.n[1] != static_cast<long long>(halvex::Error::Where::Line) || e.sText.empty()) {
      std::abort();
    }
    return 0;
  }
  // The unit and the cell, then at most a hole or slot, a text and a route
  // a line.
  if (sink.events < 3 || sink.events > 3 + 3 * lines) std::abort();
  return 0;
}
