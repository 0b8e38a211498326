#include "layout/celllayout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "platform/fileio.h"
#include "platform/sha256.h"

namespace halvex {

long double Repetition::Count() const {
  if (!offsets.empty()) return static_cast<long double>(offsets.size());
  return static_cast<long double>(std::max(n, 0LL)) * static_cast<long double>(std::max(m, 0LL));
}

namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// KLayout saves a layout that uses PCells with a cell of this name, which
// places each PCell variant at the origin with its parameters as
// properties, for KLayout to make the variants again when it reads the file.
// It is no part of the drawing: it draws nothing and places nothing.
constexpr std::string_view kKLayoutContextCell = "$$$CONTEXT_INFO$$$";

bool WholeNumber(std::string_view text, long long& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool LayerSelection::Parse(std::string_view text) {
  numbers_.clear();
  names_.clear();
  text_ = text;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view token = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) return false;
    names_.emplace_back(token);
    Number number;
    const std::size_t slash = token.find('/');
    if (WholeNumber(token.substr(0, slash), number.layer) &&
        (slash == std::string_view::npos || WholeNumber(token.substr(slash + 1), number.datatype))) {
      numbers_.push_back(number);
    }
  }
  return true;
}

bool LayerSelection::Takes(const LayerRef& layer) const {
  if (Empty()) return true;
  if (!layer.name.empty()) {
    return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return SameText(n, layer.name); });
  }
  return std::any_of(numbers_.begin(), numbers_.end(), [&](const Number& n) {
    return n.layer == layer.layer && (n.datatype < 0 || n.datatype == layer.datatype);
  });
}

bool CircleOfPolygon(const Vec2* vertices, std::size_t count, double tolerance, double grid, Vec2& centre,
                     double& r, double& areaRatio) {
  // The vertices without repeats (a closing vertex, a doubled point).
  std::vector<Vec2> v;
  v.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(vertices[i].x) || !std::isfinite(vertices[i].y)) return false;
    if (!v.empty() && v.back().x == vertices[i].x && v.back().y == vertices[i].y) continue;
    v.push_back(vertices[i]);
  }
  while (v.size() > 1 && v.back().x == v.front().x && v.back().y == v.front().y) v.pop_back();
  const std::size_t n = v.size();
  if (n < 8) return false;
  // The least-squares circle x² + y² + Dx + Ey + F = 0, about the vertices'
  // mean so that the sums stay well conditioned.
  double mx = 0, my = 0;
  for (const Vec2& p : v) {
    mx += p.x;
    my += p.y;
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double suu = 0, svv = 0, suv = 0, suuu = 0, svvv = 0, suvv = 0, svuu = 0;
  for (const Vec2& p : v) {
    const double u = p.x - mx, w = p.y - my;
    suu += u * u;
    svv += w * w;
    suv += u * w;
    suuu += u * u * u;
    svvv += w * w * w;
    suvv += u * w * w;
    svuu += w * u * u;
  }
  const double det = suu * svv - suv * suv;
  if (!(std::abs(det) > 0)) return false;
  const double bu = (suuu + suvv) / 2, bv = (svvv + svuu) / 2;
  double cx = mx + (bu * svv - bv * suv) / det;
  double cy = my + (bv * suu - bu * suv) / det;
  double sum = 0;
  for (const Vec2& p : v) sum += std::sqrt((p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy));
  double radius = sum / static_cast<double>(n);
  if (grid > 0) {
    cx = std::round(cx / grid) * grid;
    cy = std::round(cy / grid) * grid;
    radius = std::round(radius / grid) * grid;
  }
  if (!(radius > 0) || !std::isfinite(cx) || !std::isfinite(cy)) return false;
  // Every vertex on the circle, and the vertices once round it in order:
  // each step turns the same way by less than a quarter turn (its cross
  // product of one sign, its dot product positive), and the polygon crosses
  // the ray from the centre along +x once (more would be a second loop).
  double area = 0;
  int sense = 0, crossings = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double px = v[i].x - cx, py = v[i].y - cy;
    const double qx = v[(i + 1) % n].x - cx, qy = v[(i + 1) % n].y - cy;
    if (std::abs(std::sqrt(px * px + py * py) - radius) > tolerance) return false;
    const double cross = px * qy - py * qx, dot = px * qx + py * qy;
    const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    if (s == 0 || (sense != 0 && s != sense) || !(dot > 0)) return false;
    sense = s;
    if ((py < 0) != (qy < 0) && px + (qx - px) * (-py) / (qy - py) > 0) ++crossings;
    area += cross;
  }
  if (crossings != 1) return false;
  centre = {cx, cy};
  r = radius;
  areaRatio = std::abs(area) / 2 / (std::numbers::pi * radius * radius);
  return true;
}

namespace {

// x' = a x + b y + tx, y' = c x + d y + ty; `scale` what a length becomes.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0, scale = 1;
  Vec2 Of(Vec2 p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
  Affine Then(const Affine& inner) const {  // this after inner
    Affine out;
    out.a = a * inner.a + b * inner.c;
    out.b = a * inner.b + b * inner.d;
    out.c = c * inner.a + d * inner.c;
    out.d = c * inner.b + d * inner.d;
    out.tx = a * inner.tx + b * inner.ty + tx;
    out.ty = c * inner.tx + d * inner.ty + ty;
    out.scale = scale * inner.scale;
    return out;
  }
  Affine Shifted(Vec2 by) const {
    Affine out = *this;
    out.tx += by.x;
    out.ty += by.y;
    return out;
  }
};

// The decimal grid every vertex lies on (1, 0.1, ..., 1e-9 of the unit),
// or 0: what a layout tool writes as text with its database unit's
// decimals, so that a circle fitted to them is put back on that grid.
double DecimalGridOf(const Vec2* v, std::size_t count) {
  double grid = 1;
  for (int digits = 0; digits <= 9; ++digits, grid /= 10) {
    bool on = true;
    for (std::size_t i = 0; i < count && on; ++i) {
      for (const double c : {v[i].x, v[i].y}) {
        const double steps = c / grid;
        if (!(std::abs(steps) < 1e15) || std::abs(steps - std::round(steps)) > 1e-6) on = false;
      }
    }
    if (on) return grid;
  }
  return 0;
}

// The sine and cosine of an angle in degrees, exact at quarter turns.
void SinCos(double degrees, double& s, double& c) {
  const double turns = degrees / 90;
  if (turns == std::floor(turns) && std::abs(turns) < 1e15) {
    const long long q = static_cast<long long>(turns) % 4;
    static constexpr double kSin[4] = {0, 1, 0, -1}, kCos[4] = {1, 0, -1, 0};
    const int k = static_cast<int>((q + 4) % 4);
    s = kSin[k];
    c = kCos[k];
    return;
  }
  const double rad = degrees * std::numbers::pi / 180;
  s = std::sin(rad);
  c = std::cos(rad);
}

Affine AffineOf(const Placement& p) {
  double s = 0, c = 1;
  SinCos(p.angleDeg, s, c);
  const double m = p.mag;
  const double flip = p.bMirrorX ? -1 : 1;
  Affine out;
  out.a = c * m;
  out.b = -s * m * flip;
  out.c = s * m;
  out.d = c * m * flip;
  out.tx = p.at.x;
  out.ty = p.at.y;
  out.scale = std::abs(m);
  return out;
}

// The n-th copy's offset.
Vec2 OffsetOf(const Repetition& rep, long long k) {
  if (!rep.offsets.empty()) return rep.offsets[static_cast<std::size_t>(k)];
  const long long i = k % std::max(rep.n, 1LL), j = k / std::max(rep.n, 1LL);
  return {static_cast<double>(i) * rep.a.x + static_cast<double>(j) * rep.b.x,
          static_cast<double>(i) * rep.a.y + static_cast<double>(j) * rep.b.y};
}

long long CopiesOf(const Repetition* rep) {
  if (!rep) return 1;
  const long double n = rep->Count();
  return n > 9e18L ? std::numeric_limits<long long>::max() : static_cast<long long>(n);
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace

struct CellDiscSource::Library {
  struct Ref {
    int target = -1;
    Affine map;
    std::shared_ptr<const Repetition> repetition;  // null: one copy
    bool bSkewed = false;  // unequal scales: what it places is no disc
  };
  struct OwnDisc {
    Vec2 centre;
    double r = 0;
    std::shared_ptr<const Repetition> repetition;  // null: one copy
  };
  struct Cell {
    std::string name;
    bool bDefined = false, bPlaced = false, bTop = false;
    bool bContext = false;  // KLayout's context cell: read past, never drawn
    long double nOwnDiscs = 0, nDiscs = -1;  // its own; with all it places (-1: not yet known)
    long long nOwnRecords = 0;               // its own discs as the file gives them, repetitions once
    long double nOwnSkipped = 0, nSkipped = -1;
    std::vector<Ref> refs;
    std::vector<OwnDisc> discs;  // kept for a placed cell
  };
  std::vector<Cell> cells;
  std::unordered_map<std::string, int> byName;
  std::string explicitTop;
  double unitUm = 0;       // as the file told it (0: it named none)
  double toLayout = 1;     // a file unit in layout units
  double fromLayoutDiv = 0;  // when a file unit is 1/k layout units, k (divided by, exactly)
  bool bKeepPlaced = false;
  LayoutSummary summary;
  long double nDiscs = 0;

  int CellNamed(std::string_view name) {
    const auto [it, added] = byName.try_emplace(std::string(name), static_cast<int>(cells.size()));
    if (added) cells.emplace_back().name = name;
    return it->second;
  }
  // A repetition kept once however often the file gives it again.
  std::shared_ptr<const Repetition> Shared(const Repetition& rep) {
    if (rep.nSerial != 0 && lastRepetition && lastRepetition->nSerial == rep.nSerial) return lastRepetition;
    auto copy = std::make_shared<const Repetition>(rep);
    if (rep.nSerial != 0) lastRepetition = copy;
    return copy;
  }
  std::shared_ptr<const Repetition> lastRepetition;
  long long nFileBytes = -1, nFileMtimeNs = -1;  // the file as the first walk read it
  // A number past a float's range becomes the largest float of its sign:
  // a disc of such a radius still covers what it reaches (the whole
  // raster), and one centred so far off still lies off the raster, where
  // an infinite number would make a disc that is drawn nowhere.
  float ToLayout(double v) const {
    const double out = fromLayoutDiv > 0 ? v / fromLayoutDiv : v * toLayout;
    constexpr double kMost = std::numeric_limits<float>::max();
    if (std::abs(out) > kMost) return static_cast<float>(out > 0 ? kMost : -kMost);
    return static_cast<float>(out);
  }
};

namespace {

using Library = CellDiscSource::Library;

// What every walk shares: the cell it is in, the layers taken, polygons
// made circles.
class WalkBase : public LayoutSink {
 public:
  WalkBase(Library& lib, const CellReadOptions& options, double grid) : lib_(lib), options_(options), grid_(grid) {}
  void Unit(double um) override {
    if (!unitTold_) lib_.unitUm = um;
    unitTold_ = true;
  }
  void TopCell(std::string_view name) override { lib_.explicitTop = name; }
  void Other(std::string_view) override {}
  bool Going() const override { return !failed_ && going_; }
  Error failed_;

 protected:
  bool Circle(const Vec2* vertices, std::size_t count, Vec2& centre, double& r, double& ratio) const {
    // The tolerance needs the radius: from the vertices' extent first.
    double x0 = vertices[0].x, x1 = x0, y0 = vertices[0].y, y1 = y0;
    for (std::size_t i = 1; i < count; ++i) {
      x0 = std::min(x0, vertices[i].x);
      x1 = std::max(x1, vertices[i].x);
      y0 = std::min(y0, vertices[i].y);
      y1 = std::max(y1, vertices[i].y);
    }
    const double rough = std::max(x1 - x0, y1 - y0) / 2;
    const double grid = grid_ > 0 ? grid_ : DecimalGridOf(vertices, count);
    const double tolerance = std::max(options_.dToleranceRel * rough, options_.dToleranceUnits * grid);
    return CircleOfPolygon(vertices, count, tolerance, grid, centre, r, ratio);
  }
  Library& lib_;
  const CellReadOptions& options_;
  double grid_;
  int cell_ = -1;
  bool unitTold_ = false, going_ = true;
};

// The first walk: the cells, what each holds and places, what is skipped.
class LearnWalk final : public WalkBase {
 public:
  using WalkBase::WalkBase;
  void BeginCell(std::string_view name) override {
    cell_ = lib_.CellNamed(name);
    Library::Cell& c = lib_.cells[static_cast<std::size_t>(cell_)];
    if (c.bDefined) {
      failed_ = Error::LayoutInvalid({}, "defines the cell \"" + std::string(name) + "\" twice", 0,
                                     Error::Where::Nowhere);
    }
    c.bDefined = true;
    c.bContext = name == kKLayoutContextCell;
    if (!c.bContext) ++lib_.summary.nCells;
  }
  void Disc(const LayerRef& layer, Vec2, double r, const Repetition* rep) override {
    if (InContext() || !InCell() || !Taken(layer)) return;
    if (!(r >= 0) || !std::isfinite(r)) {
      Skip("disc of no size", {}, rep);
      return;
    }
    Own().nOwnDiscs += rep ? rep->Count() : 1;
    ++Own().nOwnRecords;
  }
  void Polygon(const LayerRef& layer, const Vec2* v, std::size_t count, const Repetition* rep) override {
    if (InContext() || !InCell() || !Taken(layer)) return;
    Vec2 centre;
    double r = 0, ratio = 0;
    if (count == 0 || !Circle(v, count, centre, r, ratio)) {
      Skip("polygon not a circle", count ? v[0] : Vec2{}, rep);
      return;
    }
    Own().nOwnDiscs += rep ? rep->Count() : 1;
    ++Own().nOwnRecords;
    LayoutSummary& s = lib_.summary;
    s.minAreaRatio = s.nFromPolygons == 0 ? ratio : std::min(s.minAreaRatio, ratio);
    s.meanAreaRatio += (ratio - s.meanAreaRatio) / static_cast<double>(++s.nFromPolygons);
  }
  void Shape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* rep) override {
    if (InContext() || !InCell() || !Taken(layer)) return;
    Skip(kind, at, rep);
  }
  void Other(std::string_view kind) override {
    if (!InContext()) ++lib_.summary.others[std::string(kind)];
  }
  void Place(std::string_view name, const Placement& p, const Repetition* rep) override {
    if (InContext() || !InCell()) return;
    if (!(p.mag > 0) || !std::isfinite(p.mag) || !std::isfinite(p.angleDeg) || !std::isfinite(p.at.x) ||
        !std::isfinite(p.at.y) || (p.magY != 0 && !(std::abs(p.magY) > 0 && std::isfinite(p.magY)))) {
      failed_ = Error::LayoutInvalid({}, "places the cell \"" + std::string(name) +
                                             "\" with a magnification that is not a positive number, or at no finite "
                                             "point", 0, Error::Where::Nowhere);
      return;
    }
    Library::Ref ref;
    ref.target = lib_.CellNamed(name);
    ref.map = AffineOf(p);
    ref.bSkewed = p.magY != 0 && std::abs(p.magY) != std::abs(p.mag);
    if (rep && !(rep->Count() == 1 && rep->offsets.empty() && rep->a.x == 0 && rep->a.y == 0)) {
      ref.repetition = lib_.Shared(*rep);
    }
    if (ref.bSkewed) Skip("placement with unequal scales", p.at, rep);
    lib_.cells[static_cast<std::size_t>(cell_)].refs.push_back(std::move(ref));
  }

 private:
  Library::Cell& Own() { return lib_.cells[static_cast<std::size_t>(cell_)]; }
  bool InContext() { return cell_ >= 0 && Own().bContext; }
  bool InCell() {
    if (cell_ >= 0) return true;
    failed_ = Error::LayoutInvalid({}, "has a shape outside any cell", 0, Error::Where::Nowhere);
    return false;
  }
  bool Taken(const LayerRef& layer) {
    if (options_.layers.Takes(layer)) return true;
    ++lib_.summary.nOtherLayers;
    return false;
  }
  void Skip(std::string_view kind, Vec2 at, const Repetition* rep) {
    LayoutSummary::Skipped& s = lib_.summary.skipped[std::string(kind)];
    ++s.nCount;
    if (s.first.size() < LayoutSummary::kKeep) s.first.push_back(at);
    Own().nOwnSkipped += rep ? rep->Count() : 1;
  }
};

// Keeps the discs of the cells that are placed.
class KeepWalk final : public WalkBase {
 public:
  using WalkBase::WalkBase;
  void BeginCell(std::string_view name) override {
    const auto it = lib_.byName.find(std::string(name));
    const bool kept = it != lib_.byName.end() && lib_.cells[static_cast<std::size_t>(it->second)].bPlaced &&
                      !lib_.cells[static_cast<std::size_t>(it->second)].bContext;
    cell_ = kept ? it->second : -1;
  }
  void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* rep) override {
    if (cell_ < 0 || !options_.layers.Takes(layer) || !(r >= 0) || !std::isfinite(r)) return;
    Keep(centre, r, rep);
  }
  void Polygon(const LayerRef& layer, const Vec2* v, std::size_t count, const Repetition* rep) override {
    if (cell_ < 0 || count == 0 || !options_.layers.Takes(layer)) return;
    Vec2 centre;
    double r = 0, ratio = 0;
    if (Circle(v, count, centre, r, ratio)) Keep(centre, r, rep);
  }
  void Shape(const LayerRef&, std::string_view, Vec2, const Repetition*) override {}
  void Place(std::string_view, const Placement&, const Repetition*) override {}

 private:
  void Keep(Vec2 centre, double r, const Repetition* rep) {
    Library::Cell& c = lib_.cells[static_cast<std::size_t>(cell_)];
    c.discs.push_back({centre, r, rep ? lib_.Shared(*rep) : nullptr});
  }
};

// Gives the discs: the top cells' own as they come, each placement
// expanded from the kept cells, depth first without recursion (a chain of
// a million cells is as deep as it is long).
class GiveWalk final : public WalkBase {
 public:
  GiveWalk(Library& lib, const CellReadOptions& options, double grid, ListTally& tally,
           const std::function<bool(float, float, float)>& visit)
      : WalkBase(lib, options, grid), tally_(tally), visit_(visit) {}
  // The library is learnt: walks on several threads at once only read it.
  void Unit(double um) override {
    if (um != lib_.unitUm) Changed();
  }
  void TopCell(std::string_view) override {}
  long long Given() const { return given_; }
  bool Stopped() const { return !going_; }
  void Changed() {
    failed_ = Error::LayoutInvalid({}, "changed between its reads", 0, Error::Where::Nowhere);
  }
  void BeginCell(std::string_view name) override {
    const auto it = lib_.byName.find(std::string(name));
    cell_ = it != lib_.byName.end() && lib_.cells[static_cast<std::size_t>(it->second)].bTop ? it->second : -1;
  }
  void Disc(const LayerRef& layer, Vec2 centre, double r, const Repetition* rep) override {
    if (cell_ < 0 || !options_.layers.Takes(layer) || !(r >= 0) || !std::isfinite(r)) return;
    GiveRepeated(Affine{}, centre, r, rep);
  }
  void Polygon(const LayerRef& layer, const Vec2* v, std::size_t count, const Repetition* rep) override {
    if (cell_ < 0 || count == 0 || !options_.layers.Takes(layer)) return;
    Vec2 centre;
    double r = 0, ratio = 0;
    if (Circle(v, count, centre, r, ratio)) GiveRepeated(Affine{}, centre, r, rep);
  }
  void Shape(const LayerRef&, std::string_view, Vec2, const Repetition*) override {}
  void Place(std::string_view name, const Placement& p, const Repetition* rep) override {
    if (cell_ < 0 || !going_) return;
    if (p.magY != 0 && std::abs(p.magY) != std::abs(p.mag)) return;  // reported when learnt
    const auto it = lib_.byName.find(std::string(name));
    if (it == lib_.byName.end()) {
      Changed();
      return;
    }
    const int target = it->second;
    // Copies of a cell that gives no disc are not walked: an array of
    // 10^12 empty cells costs nothing.
    if (!(lib_.cells[static_cast<std::size_t>(target)].nDiscs > 0)) return;
    const Affine map = AffineOf(p);
    const long long copies = CopiesOf(rep);
    for (long long k = 0; k < copies && going_; ++k) Expand(target, rep ? map.Shifted(OffsetOf(*rep, k)) : map);
  }

 private:
  void Give(const Affine& map, Vec2 centre, double r) {
    if (!going_) return;
    const Vec2 at = map.Of(centre);
    ++tally_.nDiscs;
    ++given_;
    going_ = visit_(lib_.ToLayout(at.x), lib_.ToLayout(at.y), lib_.ToLayout(r * map.scale));
  }
  void GiveRepeated(const Affine& map, Vec2 centre, double r, const Repetition* rep) {
    const long long copies = CopiesOf(rep);
    for (long long k = 0; k < copies && going_; ++k) {
      const Vec2 o = rep ? OffsetOf(*rep, k) : Vec2{};
      Give(map, {centre.x + o.x, centre.y + o.y}, r);
    }
  }
  // One cell placed by `map`, and all it places.
  void Expand(int cell, const Affine& map) {
    struct Frame {
      int cell;
      Affine map;
      std::size_t ref = 0;
      long long copy = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](int c, const Affine& m) {
      const Library::Cell& to = lib_.cells[static_cast<std::size_t>(c)];
      if (!(to.nDiscs > 0)) return;
      for (const Library::OwnDisc& d : to.discs) {
        GiveRepeated(m, d.centre, d.r, d.repetition.get());
        if (!going_) return;
      }
      stack.push_back({c, m});
    };
    enter(cell, map);
    while (!stack.empty() && going_) {
      Frame& f = stack.back();
      const Library::Cell& c = lib_.cells[static_cast<std::size_t>(f.cell)];
      if (f.ref >= c.refs.size()) {
        stack.pop_back();
        continue;
      }
      const Library::Ref& ref = c.refs[f.ref];
      const bool empty = !(lib_.cells[static_cast<std::size_t>(ref.target)].nDiscs > 0);
      const long long copies = ref.bSkewed || empty ? 0 : CopiesOf(ref.repetition.get());
      if (f.copy >= copies) {
        ++f.ref;
        f.copy = 0;
        continue;
      }
      const long long k = f.copy++;
      const Affine placed = ref.repetition ? ref.map.Shifted(OffsetOf(*ref.repetition, k)) : ref.map;
      const Affine m = f.map.Then(placed);  // `f` may move as the stack grows
      enter(ref.target, m);
    }
  }
  ListTally& tally_;
  const std::function<bool(float, float, float)>& visit_;
  long long given_ = 0;
};

std::string SkippedText(const LayoutSummary& summary) {
  std::string text;
  for (const auto& [kind, s] : summary.skipped) {
    if (!text.empty()) text += "; ";
    text += std::to_string(s.nCount) + " " + kind + " (at";
    for (std::size_t i = 0; i < s.first.size(); ++i) {
      text += (i ? ", (" : " (") + Number(s.first[i].x) + ", " + Number(s.first[i].y) + ")";
    }
    if (s.nCount > static_cast<long long>(s.first.size())) text += ", ...";
    text += ")";
  }
  return text;
}

// The file's size and modification time, to tell whether it changed
// between walks; -1 when they cannot be had.
void StampOf(const std::string& path, long long& bytes, long long& mtimeNs) {
  struct stat st {};
  bytes = mtimeNs = -1;
  if (::stat(path.c_str(), &st) != 0) return;
  bytes = static_cast<long long>(st.st_size);
  mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The cells of a cycle, the first few and the last few by name.
template <typename Frame>
std::string CycleText(const Library& lib, const std::vector<Frame>& stack, std::size_t from) {
  std::vector<std::size_t> at;
  for (std::size_t i = from; i < stack.size(); ++i) at.push_back(static_cast<std::size_t>(stack[i].cell));
  at.push_back(at.front());
  std::string text;
  constexpr std::size_t kEnds = 4;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at.size() > 2 * kEnds + 1 && i == kEnds) {
      text += " -> (" + std::to_string(at.size() - 2 * kEnds) + " more cells)";
      i = at.size() - kEnds - 1;
      continue;
    }
    text += (i ? " -> \"" : "\"") + lib.cells[at[i]].name + "\"";
  }
  return text;
}

}  // namespace

CellDiscSource::CellDiscSource(std::string path, std::unique_ptr<LayoutReader> reader, CellReadOptions options)
    : path_(std::move(path)), reader_(std::move(reader)), options_(std::move(options)) {}

CellDiscSource::~CellDiscSource() = default;

Error CellDiscSource::Learn() const {
  std::lock_guard lock(mutex_);
  if (bLearnt_) return learnt_;
  bLearnt_ = true;
  auto lib = std::make_shared<Library>();
  const double grid = reader_->OnGrid() ? 1 : 0;
  auto fail = [this](Error e) {
    if (e.sPath.empty()) e.sPath = path_;
    learnt_ = e;
    return e;
  };
  // Told by its type alone: a pipe would be read once, and opening it
  // waits for its writer.
  if (!IsRegularFile(path_)) {
    Error e = SystemError(ErrorCode::ListNotRegular, path_, 0);
    e.sText = "a layout is read more than once, for its cells and for its discs";
    return fail(std::move(e));
  }
  StampOf(path_, lib->nFileBytes, lib->nFileMtimeNs);
  {
    LearnWalk learn(*lib, options_, grid);
    if (Error e = reader_->Walk(path_, learn)) return fail(std::move(e));
    if (learn.failed_) return fail(learn.failed_);
  }
  Library& L = *lib;
  // The unit: the file's, else the one asked for, else a layout unit.
  const double unitUm = L.unitUm > 0 ? L.unitUm : options_.dDefaultUnitUm > 0 ? options_.dDefaultUnitUm
                                                                               : options_.dLayoutUnitUm;
  L.summary.unitUm = unitUm;
  L.toLayout = unitUm / options_.dLayoutUnitUm;
  const double k = 1 / L.toLayout;
  if (k >= 2 && std::abs(k - std::round(k)) < 1e-9 * k && std::round(k) < 9e15) L.fromLayoutDiv = std::round(k);

  // Every placed cell defined; the tops.
  for (Library::Cell& c : L.cells) {
    for (const Library::Ref& ref : c.refs) {
      Library::Cell& to = L.cells[static_cast<std::size_t>(ref.target)];
      if (!to.bDefined) {
        return fail(Error::LayoutInvalid(path_, "places the cell \"" + to.name + "\", which it does not define", 0,
                                         Error::Where::Nowhere));
      }
      to.bPlaced = true;
    }
  }
  if (!L.explicitTop.empty()) {
    const auto it = L.byName.find(L.explicitTop);
    if (it != L.byName.end() && L.cells[static_cast<std::size_t>(it->second)].bDefined) {
      L.cells[static_cast<std::size_t>(it->second)].bTop = true;
    }
  } else {
    for (Library::Cell& c : L.cells) c.bTop = c.bDefined && !c.bPlaced && !c.bContext;
  }
  // Counts, cells after what they place, without recursion; a cell met
  // again while its own count is open closes a cycle.
  std::vector<char> state(L.cells.size(), 0);  // 0 new, 1 open, 2 done
  struct Frame {
    int cell;
    std::size_t ref;
  };
  std::vector<Frame> stack;
  std::vector<int> order;  // every cell after the cells it places
  for (std::size_t root = 0; root < L.cells.size(); ++root) {
    if (state[root]) continue;
    stack.push_back({static_cast<int>(root), 0});
    state[root] = 1;
    while (!stack.empty()) {
      Frame& f = stack.back();
      Library::Cell& c = L.cells[static_cast<std::size_t>(f.cell)];
      if (f.ref < c.refs.size()) {
        const int to = c.refs[f.ref++].target;
        if (state[static_cast<std::size_t>(to)] == 1) {
          std::size_t from = stack.size();
          while (from > 0 && stack[from - 1].cell != to) --from;
          return fail(Error::LayoutInvalid(path_, "has cells that place each other in a cycle: " +
                                                      CycleText(L, stack, from > 0 ? from - 1 : 0),
                                           0, Error::Where::Nowhere));
        }
        if (state[static_cast<std::size_t>(to)] == 0) {
          state[static_cast<std::size_t>(to)] = 1;
          stack.push_back({to, 0});
        }
        continue;
      }
      long double discs = c.nOwnDiscs, skipped = c.nOwnSkipped;
      for (const Library::Ref& ref : c.refs) {
        const Library::Cell& to = L.cells[static_cast<std::size_t>(ref.target)];
        const long double copies = ref.repetition ? ref.repetition->Count() : 1;
        if (ref.bSkewed) continue;  // counted among the skipped where it is placed
        discs += copies * to.nDiscs;
        skipped += copies * to.nSkipped;
      }
      c.nDiscs = discs;
      c.nSkipped = skipped;
      state[static_cast<std::size_t>(f.cell)] = 2;
      order.push_back(f.cell);
      stack.pop_back();
    }
  }
  long double total = 0, skipped = 0;
  for (const Library::Cell& c : L.cells) {
    if (!c.bTop) continue;
    ++L.summary.nTopCells;
    total += c.nDiscs;
    skipped += c.nSkipped;
  }
  L.nDiscs = total;
  L.summary.nDiscs = total;
  // What the discs are given through: placements of cells that give
  // discs, each a chain of single placements of cells of nothing else made
  // one placement, so that every cell a walk enters gives a disc or
  // branches (a placement of 10^5 empty cells, or a chain a million deep,
  // costs nothing for each disc given).
  for (const int index : order) {
    Library::Cell& c = L.cells[static_cast<std::size_t>(index)];
    std::vector<Library::Ref> kept;
    for (Library::Ref& ref : c.refs) {
      if (ref.bSkewed || !(L.cells[static_cast<std::size_t>(ref.target)].nDiscs > 0)) continue;
      const Library::Cell& to = L.cells[static_cast<std::size_t>(ref.target)];
      if (to.nOwnDiscs == 0 && to.refs.size() == 1 && !to.refs[0].repetition) {
        ref.map = ref.map.Then(to.refs[0].map);  // `to` is already collapsed: one step is enough
        ref.target = to.refs[0].target;
      }
      kept.push_back(std::move(ref));
    }
    c.refs = std::move(kept);
  }
  for (Library::Cell& c : L.cells) c.bPlaced = false;
  for (const Library::Cell& c : L.cells) {
    for (const Library::Ref& ref : c.refs) L.cells[static_cast<std::size_t>(ref.target)].bPlaced = true;
  }
  long long keptRecords = 0;
  for (const Library::Cell& c : L.cells) {
    if (c.bPlaced && c.nOwnDiscs > 0) {
      L.bKeepPlaced = true;
      keptRecords += c.nOwnRecords;
    }
  }
  const std::size_t keptBytes = static_cast<std::size_t>(keptRecords) * sizeof(Library::OwnDisc);
  if (options_.nMaxKeptBytes > 0 && keptBytes > options_.nMaxKeptBytes) {
    return fail(Error::CircleListTooLarge(path_,
                                          static_cast<long long>(options_.nMaxKeptBytes / sizeof(Library::OwnDisc)),
                                          static_cast<long long>(options_.nMaxKeptBytes)));
  }
  if (total > options_.nMaxDiscs) return fail(Error::LayoutTooManyDiscs(path_, total, options_.nMaxDiscs, 0));
  if (skipped > 0 && !options_.bSkipNonCircles) {
    long long count = 0;
    for (const auto& [kind, s] : L.summary.skipped) count += s.nCount;
    return fail(Error::LayoutNotCircles(path_, count, SkippedText(L.summary)));
  }
  if (L.bKeepPlaced) {
    KeepWalk keep(L, options_, grid);
    if (Error e = reader_->Walk(path_, keep)) return fail(std::move(e));
  }
  library_ = std::move(lib);
  return {};
}

Error CellDiscSource::Count(long double& discs) const {
  discs = -1;
  if (Error e = Learn()) return e;
  discs = library_->nDiscs;
  return {};
}

Error CellDiscSource::Summarise(LayoutSummary& summary) const {
  if (Error e = Learn()) return e;
  summary = library_->summary;
  return {};
}

Error CellDiscSource::ForEachDisc(ListTally& tally, const std::function<bool(float, float, float)>& visit) const {
  if (Error e = Learn()) return e;
  // A walk of its own; the library is only read (walks on several
  // threads share it).
  Library& lib = const_cast<Library&>(*library_);
  GiveWalk give(lib, options_, reader_->OnGrid() ? 1 : 0, tally, visit);
  if (Error e = reader_->Walk(path_, give)) return e;
  // A file rewritten since it was learnt may give other discs than were
  // counted, weighed and summed up: refused, not drawn.
  long long bytes = -1, mtime = -1;
  StampOf(path_, bytes, mtime);
  if (!give.failed_ && (bytes != lib.nFileBytes || mtime != lib.nFileMtimeNs ||
                        (!give.Stopped() && static_cast<long double>(give.Given()) != lib.nDiscs))) {
    give.Changed();
  }
  if (give.failed_) {
    Error e = give.failed_;
    e.sPath = path_;
    return e;
  }
  return {};
}

Error CellDiscSource::ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) {
  if (!IsRegularFile(path_)) {
    Error e = SystemError(ErrorCode::ListNotRegular, path_, 0);
    e.sText = "a layout is read more than once, for its cells and for its discs";
    return e;
  }
  long double count = 0;
  if (Error e = Count(count)) return e;
  if (count > static_cast<long double>(limits.nMaxDiscs)) {
    // Told before a disc is read: the caller may sort it into a store instead.
    return Error::CircleListTooLarge(path_, static_cast<long long>(limits.nMaxDiscs), 0);
  }
  // A file that gives more than it was learnt to hold changed between
  // the walks.
  return GatherDiscs(*this, limits, static_cast<std::size_t>(count), [&] {
    return Error::LayoutInvalid(path_, "changed between its reads", 0, Error::Where::Nowhere);
  }, static_cast<std::size_t>(count), list);
}

}  // namespace halvex
