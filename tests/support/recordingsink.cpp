/*
 * Turns the calls of a layout reader into a flat list of events that a test can inspect
 * afterwards. Each callback goes through Add, which appends the event and fills in layer and
 * repetition, and then sets the fields its kind uses. Names, vertices and repetitions are copied,
 * so the reader's buffers may go once the call returns.
 */
#include "support/recordingsink.h"

namespace halvex::testing {

// The pointers lead into `events`, so they hold only until another event is appended.
std::vector<const RecordedEvent*> RecordingSink::Of(RecordedEvent::Kind kind) const {
  std::vector<const RecordedEvent*> out;
  for (const RecordedEvent& e : events) {
    if (e.kind == kind) out.push_back(&e);
  }
  return out;
}

// The reference returned is good until the next Add, which may move the vector's storage. A null
// layer or repetition leaves the event's defaults.
RecordedEvent& RecordingSink::Add(RecordedEvent::Kind kind, const LayerRef* layer, const Repetition* repetition) {
  RecordedEvent& e = events.emplace_back();
  e.kind = kind;
  if (layer) {
    e.layer = layer->layer;
    e.datatype = layer->datatype;
    e.layerName = std::string(layer->name);
  }
  if (repetition) {
    e.bRepeated = true;
    e.repetition = *repetition;
  }
  return e;
}

void RecordingSink::Unit(double um) { Add(RecordedEvent::Unit, nullptr, nullptr).value = um; }
void RecordingSink::TopCell(std::string_view name) { Add(RecordedEvent::TopCell, nullptr, nullptr).name = name; }
void RecordingSink::BeginCell(std::string_view name) { Add(RecordedEvent::BeginCell, nullptr, nullptr).name = name; }
void RecordingSink::Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* repetition) {
  RecordedEvent& e = Add(RecordedEvent::Disc, &layer, repetition);
  e.at = centre;
  e.value = r;
}
void RecordingSink::Polygon(const LayerRef& layer, const Vec2* vertices, std::size_t count,
                            const Repetition* repetition) {
  Add(RecordedEvent::Polygon, &layer, repetition).vertices.assign(vertices, vertices + count);
}
void RecordingSink::Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) {
  RecordedEvent& e = Add(RecordedEvent::Shape, &layer, repetition);
  e.name = kind;
  e.at = at;
}
void RecordingSink::Other(std::string_view kind) { Add(RecordedEvent::Other, nullptr, nullptr).name = kind; }
void RecordingSink::Place(std::string_view cell, const Placement& placement, const Repetition* repetition) {
  RecordedEvent& e = Add(RecordedEvent::Place, nullptr, repetition);
  e.name = cell;
  e.placement = placement;
}

}  // namespace halvex::testing
