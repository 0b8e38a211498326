// A LayoutSink that keeps what a reader told it, event by event, for tests
// of the readers.
#pragma once

#include <string>
#include <vector>

#include "layout/celllayout.h"

namespace halvex::testing {

struct RecordedEvent {
  enum Kind { Unit, TopCell, BeginCell, Disc, Polygon, Shape, Other, Place } kind = Unit;
  std::string name;        // the cell (TopCell, BeginCell, Place), the kind (Shape, Other)
  long long layer = 0, datatype = 0;
  std::string layerName;
  double value = 0;        // the unit (Unit), the radius (Disc)
  Vec2 at;                 // the centre (Disc), the point (Shape)
  std::vector<Vec2> vertices;  // Polygon
  Placement placement;     // Place
  bool bRepeated = false;
  Repetition repetition;   // when bRepeated
};

class RecordingSink : public LayoutSink {
 public:
  std::vector<RecordedEvent> events;
  // Only the discs and polygons, in order.
  std::vector<const RecordedEvent*> Of(RecordedEvent::Kind kind) const;

  void Unit(double um) override;
  void TopCell(std::string_view name) override;
  void BeginCell(std::string_view name) override;
  void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* repetition) override;
  void Polygon(const LayerRef& layer, const Vec2* vertices, std::size_t count, const Repetition* repetition) override;
  void Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) override;
  void Other(std::string_view kind) override;
  void Place(std::string_view cell, const Placement& placement, const Repetition* repetition) override;

 private:
  RecordedEvent& Add(RecordedEvent::Kind kind, const LayerRef* layer, const Repetition* repetition);
};

}  // namespace halvex::testing
