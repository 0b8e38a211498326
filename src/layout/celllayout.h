// Layouts made of cells, as layout tools write them (GDSII, OASIS, DXF; an
// Excellon drill file is a layout of one cell). A reader walks its file once
// from the start and tells what it finds to a LayoutSink: the file's unit,
// each cell, the discs and polygons in it and where it places other cells.
// CellDiscSource turns those walks into discs: it learns the hierarchy and
// how many discs it flattens to before it gives one, keeps only the cells
// that are placed (their own shapes, once), and walks the file again for
// every pass, placing the top cells' shapes as it meets them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "layout/discsource.h"
#include "platform/error.h"

namespace halvex {

struct Vec2 {
  double x = 0, y = 0;
};

// How a cell is placed: mirrored about its x axis (y to -y) first when
// `bMirrorX`, then magnified, turned `angleDeg` counter-clockwise and moved
// to `at`. A magnification of another size along x than along y (DXF's
// scale factors) is `magY`; it turns circles into ellipses, so what such a
// placement holds is reported, not drawn.
struct Placement {
  Vec2 at;
  double mag = 1;
  double magY = 0;  // zero stands for the same as `mag`
  double angleDeg = 0;
  bool bMirrorX = false;
};

// Copies of a shape or a placement: `n` x `m` on the grid i*a + j*b
// (0 <= i < n, 0 <= j < m), or, when `offsets` is not empty, one at each of
// them. One copy at (0, 0) by default. The offsets are in the coordinates
// of the cell that holds the shape or the placement, added after the
// placement has put the placed cell where it goes (GDSII's AREF vectors,
// DXF's spacing turned by the INSERT's angle, OASIS's repetitions).
struct Repetition {
  long long n = 1, m = 1;
  Vec2 a, b;
  std::vector<Vec2> offsets;
  // The reader's number for a repetition it read, the same each time it
  // gives the same one again (OASIS's modal repetition, perhaps of 10^7
  // offsets, reused by records of a few bytes): kept once. 0: not numbered.
  std::uint64_t nSerial = 0;
  // How many copies, exactly for every count a file can give.
  long double Count() const;
};

// Where a shape lies: its layer and datatype (GDSII, OASIS), or its layer's
// name (DXF).
struct LayerRef {
  long long layer = 0, datatype = 0;
  std::string_view name;
};

// What a reader finds, in file order. Coordinates are in the file's units.
class LayoutSink {
 public:
  virtual ~LayoutSink() = default;
  // Micrometres in one of the file's units; told before any shape. 0 when
  // the file names no unit (a DXF without $INSUNITS): the reader's caller
  // decides.
  virtual void Unit(double um) = 0;
  // The cell the file draws, where the file names one (DXF's model space);
  // otherwise every cell no other cell places is drawn.
  virtual void TopCell(std::string_view name) = 0;
  // A cell begins; the shapes and placements that follow are its own.
  virtual void BeginCell(std::string_view name) = 0;
  // A circle, exact (OASIS CIRCLE, DXF CIRCLE, an Excellon hit).
  virtual void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* repetition) = 0;
  // A closed polygon, its vertices in order, the last not repeating the
  // first; a disc when it is a circle's (CircleOfPolygon).
  virtual void Polygon(const LayerRef& layer, const Vec2* vertices, std::size_t count,
                       const Repetition* repetition) = 0;
  // A shape that is not a disc (a path, a box, a line, a trapezoid, an
  // ellipse), by its kind as the format names it, at a point of it.
  virtual void Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) = 0;
  // What draws nothing (a text, a property, a point): counted, no more.
  virtual void Other(std::string_view kind) = 0;
  // Copies of another cell, by name; the cell may come later in the file.
  virtual void Place(std::string_view cell, const Placement& placement, const Repetition* repetition) = 0;
  // False when the walk is to end early (the discs were enough).
  virtual bool Going() const { return true; }
};

class LayoutReader {
 public:
  virtual ~LayoutReader() = default;
  // Walks the file `path` once; LayoutInvalid (with the byte or line where
  // the file goes wrong) for what the format does not allow, a
  // CircleListUnreadable for a read that fails.
  [[nodiscard]] virtual Error Walk(const std::string& path, LayoutSink& sink) const = 0;
  // True when the file's coordinates are whole numbers of its unit (GDSII,
  // OASIS): a circle fitted to a polygon is put on that grid. Otherwise it
  // is put on the finest decimal grid its vertices share, if any (a DXF a
  // layout tool wrote with its database unit's decimals).
  virtual bool OnGrid() const { return false; }
};

// The layers to read: "" for all, else a comma-separated list of layer
// numbers ("1"), layer/datatype pairs ("1/0") and, for DXF, layer names.
class LayerSelection {
 public:
  // False when `text` is not such a list.
  bool Parse(std::string_view text);
  bool Empty() const { return numbers_.empty() && names_.empty(); }
  bool Takes(const LayerRef& layer) const;
  // The list as it was given.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  struct Number {
    long long layer = 0, datatype = -1;  // -1: any datatype
  };
  std::vector<Number> numbers_;
  std::vector<std::string> names_;
};

// The circle whose vertices a polygon has, in the polygon's units, when it
// is one: at least 8 vertices, in order around it with no step of more than
// 90 degrees, each within `tolerance` of it. `grid` > 0 puts the centre and
// radius on that grid. `areaRatio` is the polygon's area over the circle's.
bool CircleOfPolygon(const Vec2* vertices, std::size_t count, double tolerance, double grid, Vec2& centre,
                     double& r, double& areaRatio);

// What a layout held, as the run reports it.
struct LayoutSummary {
  double unitUm = 0;                   // the file's unit
  long long nCells = 0;                // cells defined
  long long nTopCells = 0;             // cells drawn at the top
  long double nDiscs = 0;              // discs once flattened
  long long nFromPolygons = 0;         // circles fitted to polygons (each once, not flattened)
  double minAreaRatio = 0, meanAreaRatio = 0;  // their polygon's area over the circle's
  long long nOtherLayers = 0;          // shapes on layers not selected
  // What gives no disc, by kind: how many (in the cells, not flattened) and
  // the first few positions, in the file's units of the cell they are in.
  struct Skipped {
    long long nCount = 0;
    std::vector<Vec2> first;
  };
  std::map<std::string, Skipped> skipped;  // shapes skipped (non-circles, ellipses)
  std::map<std::string, long long> others;  // what draws nothing (texts)
  static constexpr std::size_t kKeep = 5;
};

// How a cell layout is read into discs.
struct CellReadOptions {
  double dLayoutUnitUm = 1;      // what the discs are given in
  double dDefaultUnitUm = 0;     // the file's unit where it names none; 0: one layout unit
  double dToleranceRel = 0.01;   // a polygon vertex's distance from its circle, as a share of the radius ...
  double dToleranceUnits = 1;    // ... or this many steps of the grid, whichever is larger
  bool bSkipNonCircles = false;  // shapes that are not discs are reported, not refused
  LayerSelection layers;
  // The most discs the flattened layout may hold; more is LayoutTooManyDiscs
  // before any disc is given.
  long double nMaxDiscs = 4294967295.0L;
  // The most bytes the placed cells' own discs may take in memory (0: no
  // bound); more is CircleListTooLarge.
  std::size_t nMaxKeptBytes = 0;
};

// A cell layout as a disc source.
class CellDiscSource final : public DiscSource {
 public:
  CellDiscSource(std::string path, std::unique_ptr<LayoutReader> reader, CellReadOptions options);
  ~CellDiscSource() override;
  const std::string& Path() const override { return path_; }
  [[nodiscard]] Error ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) override;
  // The discs of the top cells in file order, each cell placed in them
  // expanded where it is placed; nothing given when the hierarchy is unsound
  // (a cycle, an undefined cell), flattens to more than nMaxDiscs, or holds
  // shapes that are not discs (unless they are to be skipped).
  [[nodiscard]] Error ForEachDisc(ListTally& tally,
                                  const std::function<bool(float x, float y, float r)>& visit) const override;
  // The flattened count, learned in a walk of the file.
  [[nodiscard]] Error Count(long double& discs) const override;
  // What the file held; valid once a walk succeeded.
  [[nodiscard]] Error Summarise(LayoutSummary& summary) const;
  [[nodiscard]] Error HeldLayout(LayoutSummary& summary, std::string& layers, bool& cells) const override {
    cells = true;
    layers = Layers();
    return Summarise(summary);
  }
  // The layers read, as the list was given ("" for all).
  const std::string& Layers() const { return options_.layers.Text(); }

  struct Library;  // the cells as the first walk learnt them

 private:
  [[nodiscard]] Error Learn() const;  // the first walk, once

  std::string path_;
  std::unique_ptr<LayoutReader> reader_;
  CellReadOptions options_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Library> library_;
  mutable Error learnt_;
  mutable bool bLearnt_ = false;
};

}  // namespace halvex
