// DXF drawings: the encoder's files read back exactly; the unit, blocks
// relative to their base points, INSERTs as placements (scales, turns,
// mirrors, arrays), polylines as polygons or shapes, the object coordinates
// of the extrusion (0, 0, -1); every other entity reported; and the files
// refused, each at its line.
#include "layout/dxf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "layout/discsource.h"
#include "layout/layoutwriter.h"
#include "messages/messages.h"
#include "support/recordingsink.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using test::TempDir;
using test::WriteText;
using testing::RecordedEvent;
using testing::RecordingSink;

// A DXF's lines from its pairs written "code value|code value|...": pair k
// (from 0) has its group code on line 2k + 1 and its value on line 2k + 2.
std::string Dxf(std::string_view pairs) {
  // Only the first space of a pair parts code from value, so a value may hold spaces but no '|'. A
  // pair without a space, or with nothing after it, still gets an empty value line; this keeps
  // codes on odd lines and values on even ones.
  std::string out;
  while (!pairs.empty()) {
    const std::size_t bar = pairs.find('|');
    const std::string_view pair = pairs.substr(0, bar);
    const std::size_t space = pair.find(' ');
    out.append(pair.substr(0, space)).append("\n");
    if (space != std::string_view::npos) out.append(pair.substr(space + 1));
    out.append("\n");
    // A '|' at the very end adds no pair, since the loop stops once nothing is left.
    pairs = bar == std::string_view::npos ? std::string_view() : pairs.substr(bar + 1);
  }
  return out;
}

// The pairs of a file of an ENTITIES section alone.
std::string Entities(std::string_view pairs) {
  return Dxf("0 SECTION|2 ENTITIES|" + std::string(pairs) + (pairs.empty() ? "" : "|") + "0 ENDSEC|0 EOF");
}

// The reader takes a path, so the text goes through a file in a directory of its own that lives
// until the walk has returned.
Error WalkText(const std::string& text, LayoutSink& sink) {
  TempDir dir;
  WriteText(dir / "t.dxf", text);
  return DxfReader().Walk(dir / "t.dxf", sink);
}

// Empty without an error, so it can be streamed into an assertion on the code, which also fails
// when no error came at all.
std::string Message(const Error& e) { return e ? ErrorText(e, Language::English) : std::string(); }

// Where a placement takes a point of the placed cell.
Vec2 Apply(const Placement& p, Vec2 v) {
  // The order is part of what a Placement means: mirror about the x axis, scale, turn
  // counterclockwise, then move. With a mirror and 180 degrees, (1, 0) goes to (-1, 0) and (0, 1)
  // to (0, -1) and back to (0, 1), which negates x alone. Mirroring after the turn would reverse
  // the angle.
  if (p.bMirrorX) v.y = -v.y;
  v.x *= p.mag;
  // A magY of 0 stands for the same scale along both axes.
  v.y *= p.magY != 0 ? p.magY : p.mag;
  const double t = p.angleDeg * M_PI / 180;
  return {p.at.x + v.x * std::cos(t) - v.y * std::sin(t), p.at.y + v.x * std::sin(t) + v.y * std::cos(t)};
}

TEST(DxfEncoder, DiscsReadBackExactly) {
  // Values hard to write as text: 3.3333333333333335 needs 17 significant digits, 1e300 is near
  // the top of the range and 5e-324 is the smallest positive double. The sign of -0.0 is not
  // tested, as -0.0 == 0.0.
  const std::vector<DiscUm> discs = {
      {0, 0, 1}, {-1.5, 2.25, 0.1}, {1e-7, 123456.789, 3.3333333333333335}, {-0.0, 1e300, 5e-324}};
  auto encoder = DxfEncoder();
  std::string text = encoder->Begin();
  // Discs appends to what Begin gave, and End closes the file; the reader refuses a file without
  // its EOF.
  ASSERT_FALSE(encoder->Discs(discs.data(), discs.size(), text));
  text += encoder->End();

  RecordingSink sink;
  const Error e = WalkText(text, sink);
  ASSERT_FALSE(e) << Message(e);
  ASSERT_GE(sink.events.size(), 3u);
  // The encoder works in micrometres and has to say so in the file: a drawing without a unit would
  // be told as 0.
  EXPECT_EQ(sink.events[0].kind, RecordedEvent::Unit);
  EXPECT_EQ(sink.events[0].value, 1);
  EXPECT_EQ(sink.events[1].kind, RecordedEvent::TopCell);
  EXPECT_EQ(sink.events[1].name, kDxfEntitiesCell);
  EXPECT_EQ(sink.events[2].kind, RecordedEvent::BeginCell);
  EXPECT_EQ(sink.events[2].name, kDxfEntitiesCell);
  const auto read = sink.Of(RecordedEvent::Disc);
  ASSERT_EQ(read.size(), discs.size());
  for (std::size_t i = 0; i < discs.size(); ++i) {
    EXPECT_EQ(read[i]->at.x, discs[i].x) << i;
    EXPECT_EQ(read[i]->at.y, discs[i].y) << i;
    EXPECT_EQ(read[i]->value, discs[i].r) << i;
    EXPECT_EQ(read[i]->layerName, "0");
    EXPECT_FALSE(read[i]->bRepeated);
  }
  // Unit, top cell and cell, then one event a disc: the file holds nothing that the reader would
  // tell as a shape or as something else.
  EXPECT_EQ(sink.events.size(), 3 + discs.size());
}

// A circle needs finite numbers and a radius that is not negative. The four bad discs break this
// in x, y and twice in the radius.
TEST(DxfEncoder, RefusesWhatACircleCannotHold) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const DiscUm bad[] = {{nan, 0, 1}, {0, inf, 1}, {0, 0, -inf}, {0, 0, -1}};
  for (const DiscUm& d : bad) {
    auto encoder = DxfEncoder();
    std::string out;
    // The good disc comes first on purpose: the output must stay empty although this disc could
    // have been written before the bad one was met.
    const DiscUm discs[2] = {{1, 2, 3}, d};
    EXPECT_EQ(encoder->Discs(discs, 2, out).code, ErrorCode::LayoutUnwritable);
    EXPECT_TRUE(out.empty()) << "nothing of a refused batch is written";
  }
}

TEST(DxfReader, UnitFromInsunitsBeforeAnyCell) {
  struct Case {
    const char* header;  // the HEADER's pairs, or nullptr for a file without one
    // Micrometres in one drawing unit, 0 when the file gives none. That covers code 0, a HEADER
    // without $INSUNITS and a file without a HEADER; $MEASUREMENT alone does not count as a unit.
    double um;
  };
  const Case cases[] = {
      {"9 $INSUNITS|70 1", 25400}, {"9 $INSUNITS|70 2", 304800},
      {"9 $INSUNITS|70 4", 1000},  {"9 $INSUNITS|70 5", 1e4},
      {"9 $INSUNITS|70 6", 1e6},   {"9 $INSUNITS|70 8", 0.0254},
      {"9 $INSUNITS|70 9", 25.4},  {"9 $INSUNITS|70 12", 1e-3},
      {"9 $INSUNITS|70 13", 1},    {"9 $INSUNITS|70 14", 1e5},
      {"9 $INSUNITS|70 0", 0},     {"9 $ACADVER|1 AC1015|9 $MEASUREMENT|70 1", 0},
      {"9 $ACADVER|1 AC1009", 0},  {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "no HEADER");
    const std::string header = c.header ? Dxf("0 SECTION|2 HEADER|" + std::string(c.header) + "|0 ENDSEC") : "";
    RecordingSink sink;
    // The block gives the reader a cell to tell, so finding Unit as the first event shows that it
    // comes before any cell, even when no HEADER has announced it.
    const Error e = WalkText(header + Dxf("0 SECTION|2 BLOCKS|0 BLOCK|2 B|0 ENDBLK|0 ENDSEC|0 EOF"), sink);
    ASSERT_FALSE(e) << Message(e);
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events[0].kind, RecordedEvent::Unit);
    EXPECT_DOUBLE_EQ(sink.events[0].value, c.um);
    EXPECT_EQ(sink.Of(RecordedEvent::Unit).size(), 1u);
  }
  // Code 21 is the US survey foot, 1200/3937 m or about 304800.61 um, a little more than the
  // 304800 of code 2.
  EXPECT_DOUBLE_EQ(DxfUnitMicrometres(21), 1200e6 / 3937);
  // -1 marks a code that names no unit, apart from the 0 of a drawing without one; the walk
  // refuses such a file.
  EXPECT_EQ(DxfUnitMicrometres(25), -1);
}

TEST(DxfReader, BlocksAreCellsRelativeToTheirBasePointsAndOnlyTheEntitiesAreDrawn) {
  RecordingSink sink;
  // The block's base point (10, 20) is taken off its contents: the circle at (11, 22) becomes (1,
  // 2), and the line from (12, 25) is told at (2, 5). The INSERT's own point (100, -7) stays as
  // written, because placing the cell's origin there already puts the base point there.
  const Error e = WalkText(Dxf("0 SECTION|2 BLOCKS|"
                               "0 BLOCK|8 0|2 HOLE|70 0|10 10|20 20|30 0|3 HOLE|"
                               "0 CIRCLE|8 metal|10 11|20 22|40 0.5|"
                               "0 LINE|8 metal|10 12|20 25|11 0|21 0|"
                               "0 ENDBLK|8 0|"
                               "0 ENDSEC|"
                               "0 SECTION|2 ENTITIES|0 INSERT|2 HOLE|10 100|20 -7|0 ENDSEC|0 EOF"),
                           sink);
  ASSERT_FALSE(e) << Message(e);
  std::vector<RecordedEvent::Kind> kinds;
  for (const RecordedEvent& r : sink.events) kinds.push_back(r.kind);
  // Blocks are told as they are read. TopCell comes only with the ENTITIES section, so a sink has
  // to accept cells before it knows which one is the top.
  const std::vector<RecordedEvent::Kind> expected = {
      RecordedEvent::Unit,    RecordedEvent::BeginCell, RecordedEvent::Disc, RecordedEvent::Shape,
      RecordedEvent::TopCell, RecordedEvent::BeginCell, RecordedEvent::Place};
  ASSERT_EQ(kinds, expected);
  EXPECT_EQ(sink.events[0].value, 0) << "no HEADER: no unit";
  EXPECT_EQ(sink.events[1].name, "HOLE");
  EXPECT_EQ(sink.events[2].at.x, 1);
  EXPECT_EQ(sink.events[2].at.y, 2);
  EXPECT_EQ(sink.events[2].value, 0.5);
  EXPECT_EQ(sink.events[2].layerName, "metal");
  EXPECT_EQ(sink.events[3].name, "LINE");
  EXPECT_EQ(sink.events[3].at.x, 2);
  EXPECT_EQ(sink.events[3].at.y, 5);
  EXPECT_EQ(sink.events[4].name, kDxfEntitiesCell);
  EXPECT_EQ(sink.events[6].name, "HOLE");
  EXPECT_EQ(sink.events[6].placement.at.x, 100);
  EXPECT_EQ(sink.events[6].placement.at.y, -7);
  EXPECT_FALSE(sink.events[6].bRepeated);

  // Without an ENTITIES section nothing is drawn: the top cell is empty.
  RecordingSink blocksOnly;
  // The circle has no centre and is accepted all the same; only a missing radius is an error.
  ASSERT_FALSE(WalkText(Dxf("0 SECTION|2 BLOCKS|0 BLOCK|2 B|0 CIRCLE|40 1|0 ENDBLK|0 ENDSEC|0 EOF"), blocksOnly));
  ASSERT_EQ(blocksOnly.Of(RecordedEvent::TopCell).size(), 1u);
  EXPECT_EQ(blocksOnly.Of(RecordedEvent::TopCell)[0]->name, kDxfEntitiesCell);
  // The top cell is begun even when the file has no section for it, so the name given by TopCell
  // does not lack its cell.
  EXPECT_EQ(blocksOnly.events.back().kind, RecordedEvent::BeginCell);
  EXPECT_EQ(blocksOnly.events.back().name, kDxfEntitiesCell);
}

// A Placement has no negative scales, so signs turn into mirrors and turns. Negating x is a mirror
// about the x axis and a half turn: scales (-2, 3) at 45 degrees become mag 2, magY 3, mirrored,
// at 45 + 180 = 225. A downward extrusion negates x after the turn, which makes 30 degrees a
// mirror at 180 - 30 = 150.
TEST(DxfReader, InsertScalesTurnsAndMirrorsMapAsTheInsertDoes) {
  struct Case {
    double sx, sy, angle, extrusionZ;
    // The angle is compared as a plain number, not modulo 360: the last row expects -30, and 330
    // would fail although it is the same turn.
    double mag, magY, angleDeg;
    bool mirror;
  };
  const Case cases[] = {
      {2, 2, 30, 1, 2, 0, 30, false},     // uniform
      {1, -1, 0, 1, 1, 0, 0, true},       // y -> -y
      {-1, 1, 0, 1, 1, 0, 180, true},     // x -> -x: a mirror and a half turn
      {-2, -2, 90, 1, 2, 0, 270, false},  // both: a half turn
      {2, 3, 0, 1, 2, 3, 0, false},       // along x other than along y
      {-2, 3, 45, 1, 2, 3, 225, true},    // and mirrored
      {1, 1, 30, -1, 1, 0, 150, true},    // the extrusion (0, 0, -1)
      {-1, 1, 30, -1, 1, 0, -30, false},  // which undoes a negative x scale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sx << " " << c.sy << " " << c.angle << " " << c.extrusionZ);
    RecordingSink sink;
    const Error e =
        WalkText(Entities("0 INSERT|2 B|10 5|20 7|41 " + std::to_string(c.sx) + "|42 " + std::to_string(c.sy) + "|50 " +
                          std::to_string(c.angle) + "|210 0|220 0|230 " + std::to_string(c.extrusionZ)),
                 sink);
    ASSERT_FALSE(e) << Message(e);
    const auto placed = sink.Of(RecordedEvent::Place);
    ASSERT_EQ(placed.size(), 1u);
    const Placement& p = placed[0]->placement;
    // Scales are compared exactly, as they are only stripped of their signs. Equal sizes must give
    // a magY of 0, not a second copy of mag.
    EXPECT_EQ(p.mag, c.mag);
    EXPECT_EQ(p.magY, c.magY);
    EXPECT_DOUBLE_EQ(p.angleDeg, c.angleDeg);
    EXPECT_EQ(p.bMirrorX, c.mirror);
    // The DXF map: at + R(angle) S(sx, sy) v in object coordinates, x
    // negated after when the extrusion points down.
    const double t = c.angle * M_PI / 180;
    // Three points that do not lie on one line fix an affine map, so agreement here means
    // agreement for the whole cell.
    for (const Vec2 v : {Vec2{1, 0}, Vec2{0, 1}, Vec2{2, 3}}) {
      Vec2 w{5 + c.sx * v.x * std::cos(t) - c.sy * v.y * std::sin(t),
             7 + c.sx * v.x * std::sin(t) + c.sy * v.y * std::cos(t)};
      // The negation covers the insertion point too: (5, 7) under a downward extrusion lands at
      // (-5, 7).
      if (c.extrusionZ < 0) w.x = -w.x;
      const Vec2 got = Apply(p, v);
      // The sines and cosines of the two ways round differently, hence the small tolerance.
      EXPECT_NEAR(got.x, w.x, 1e-12);
      EXPECT_NEAR(got.y, w.y, 1e-12);
    }
  }
}

TEST(DxfReader, InsertArraysAreRepetitionsTurnedWithTheInsert) {
  struct Case {
    const char* groups;
    bool repeated;
    long long n, m;
    Vec2 a, b;
  };
  // Groups 70 and 71 count columns and rows, 44 and 45 give their spacings. At 90 degrees the
  // column step (10, 0) becomes (0, 10) and the row step (0, 20) becomes (-20, 0). The scales 41
  // and 42 leave the steps alone, and a downward extrusion negates their x. A count of 0 is taken
  // as 1, and one by one is a plain placement.
  const Case cases[] = {
      {"70 3|71 2|44 10|45 20", true, 3, 2, {10, 0}, {0, 20}},
      {"70 3|71 2|44 10|45 20|50 90", true, 3, 2, {0, 10}, {-20, 0}},
      {"70 1|71 4|45 -5|41 2|42 2", true, 1, 4, {0, 0}, {0, -5}},  // spacing not scaled
      {"70 2|44 10|210 0|220 0|230 -1", true, 2, 1, {-10, 0}, {0, 0}},
      {"70 1|71 1|44 10|45 20", false, 1, 1, {}, {}},
      {"70 0|71 0", false, 1, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    RecordingSink sink;
    const Error e = WalkText(Entities(std::string("0 INSERT|2 B|10 1|20 2|") + c.groups), sink);
    ASSERT_FALSE(e) << Message(e);
    const auto placed = sink.Of(RecordedEvent::Place);
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_EQ(placed[0]->bRepeated, c.repeated);
    // Without a repetition there are no steps to compare; the counts and vectors in such a row are
    // fillers.
    if (!c.repeated) continue;
    const Repetition& r = placed[0]->repetition;
    EXPECT_EQ(r.n, c.n);
    EXPECT_EQ(r.m, c.m);
    // Compared exactly, so a quarter turn has to give true zeros: the cosine of M_PI / 2 in
    // doubles is about 6e-17, and 10 times that would fail here.
    EXPECT_EQ(r.a.x, c.a.x);
    EXPECT_EQ(r.a.y, c.a.y);
    EXPECT_EQ(r.b.x, c.b.x);
    EXPECT_EQ(r.b.y, c.b.y);
    // A regular array is told by its two steps and counts, not as a list of single positions.
    EXPECT_TRUE(r.offsets.empty());
  }
}

TEST(DxfReader, InsertWithAttributesIsOnePlacement) {
  RecordingSink sink;
  // Group 66 announces attributes, which run up to SEQEND. They are told as two other entities and
  // SEQEND is not told. The circle behind it shows that the reader is back to ordinary entities.
  const Error e = WalkText(Entities("0 INSERT|2 B|66 1|10 1|20 2|0 ATTRIB|8 0|10 1|20 2|40 1|1 text|2 TAG|"
                                    "0 ATTRIB|1 more|2 TAG2|0 SEQEND|8 0|0 CIRCLE|10 0|20 0|40 1"),
                           sink);
  ASSERT_FALSE(e) << Message(e);
  EXPECT_EQ(sink.Of(RecordedEvent::Place).size(), 1u);
  EXPECT_EQ(sink.Of(RecordedEvent::Other).size(), 2u);
  EXPECT_EQ(sink.Of(RecordedEvent::Disc).size(), 1u);
}

TEST(DxfReader, PolylinesClosedAndStraightArePolygons) {
  struct Case {
    const char* name;
    std::string pairs;
    const char* shape;  // the kind told as a shape, or nullptr for a polygon
    std::vector<Vec2> vertices;
  };
  // Four corners counterclockwise without a return to the first; each row adds its own flags, and
  // more vertices where it needs them.
  const std::string square = "10 0|20 0|10 4|20 0|10 4|20 3|10 0|20 3";
  // Bit 1 of group 70 closes a polyline. One that comes back to its first vertex also counts as
  // closed, and the repeated vertex is dropped, so five become four. A bulge (42) bends the edge
  // after its vertex: on the last vertex of an open polyline there is no such edge, but on a
  // closed one it bends the closing edge. Bit 8 marks a 3D polyline, so 70 9 is closed and still
  // no polygon.
  const Case cases[] = {
      {"closed", "0 LWPOLYLINE|8 L|90 4|70 1|" + square, nullptr, {{0, 0}, {4, 0}, {4, 3}, {0, 3}}},
      {"closed, repeating its first vertex",
       "0 LWPOLYLINE|90 5|70 1|" + square + "|10 0|20 0",
       nullptr,
       {{0, 0}, {4, 0}, {4, 3}, {0, 3}}},
      {"open, back on its first vertex",
       "0 LWPOLYLINE|90 5|70 0|" + square + "|10 0|20 0",
       nullptr,
       {{0, 0}, {4, 0}, {4, 3}, {0, 3}}},
      {"open", "0 LWPOLYLINE|90 4|" + square, "LWPOLYLINE", {}},
      {"open with a bulge on its last vertex", "0 LWPOLYLINE|90 4|" + square + "|42 1", "LWPOLYLINE", {}},
      {"closed with a bulge",
       "0 LWPOLYLINE|90 4|70 1|10 0|20 0|42 0.5|10 4|20 0|10 4|20 3|10 0|20 3",
       "LWPOLYLINE with arcs",
       {}},
      {"closed with a bulge on its closing edge",
       "0 LWPOLYLINE|90 4|70 1|" + square + "|42 -1",
       "LWPOLYLINE with arcs",
       {}},
      {"closed with a zero bulge",
       "0 LWPOLYLINE|90 4|70 1|" + square + "|42 0",
       nullptr,
       {{0, 0}, {4, 0}, {4, 3}, {0, 3}}},
      {"closed with a width", "0 LWPOLYLINE|90 4|70 1|43 0.5|" + square, "LWPOLYLINE with width", {}},
      {"closed with two vertices", "0 LWPOLYLINE|90 2|70 1|10 0|20 0|10 1|20 1", "LWPOLYLINE", {}},
      {"mirrored by its extrusion",
       "0 LWPOLYLINE|90 4|70 1|210 0|220 0|230 -1|" + square,
       nullptr,
       {{0, 0}, {-4, 0}, {-4, 3}, {0, 3}}},
      {"tilted by its extrusion",
       "0 LWPOLYLINE|90 4|70 1|210 0|220 1|230 1|" + square,
       "LWPOLYLINE not in the XY plane",
       {}},
      {"old style, closed",
       "0 POLYLINE|8 L|66 1|10 0|20 0|70 1|0 VERTEX|10 0|20 0|0 VERTEX|10 4|20 0|0 VERTEX|10 4|20 3|"
       "0 VERTEX|10 0|20 3|0 SEQEND",
       nullptr,
       {{0, 0}, {4, 0}, {4, 3}, {0, 3}}},
      {"old style, open",
       "0 POLYLINE|66 1|70 0|0 VERTEX|10 0|20 0|0 VERTEX|10 4|20 0|0 VERTEX|10 4|20 3|0 SEQEND",
       "POLYLINE",
       {}},
      {"old style with a bulge",
       "0 POLYLINE|70 1|0 VERTEX|10 0|20 0|42 1|0 VERTEX|10 4|20 0|0 VERTEX|10 4|20 3|0 SEQEND",
       "POLYLINE with arcs",
       {}},
      {"old style 3D",
       "0 POLYLINE|70 9|0 VERTEX|10 0|20 0|0 VERTEX|10 4|20 0|0 VERTEX|10 4|20 3|0 SEQEND",
       "3D POLYLINE",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const Error e = WalkText(Entities(c.pairs), sink);
    ASSERT_FALSE(e) << Message(e);
    // What cannot be a polygon must be told once as a shape whose name gives the reason, and not
    // as a polygon as well.
    if (c.shape) {
      const auto shapes = sink.Of(RecordedEvent::Shape);
      ASSERT_EQ(shapes.size(), 1u);
      EXPECT_EQ(shapes[0]->name, c.shape);
      EXPECT_EQ(sink.Of(RecordedEvent::Polygon).size(), 0u);
      continue;
    }
    const auto polygons = sink.Of(RecordedEvent::Polygon);
    ASSERT_EQ(polygons.size(), 1u);
    ASSERT_EQ(polygons[0]->vertices.size(), c.vertices.size());
    for (std::size_t i = 0; i < c.vertices.size(); ++i) {
      // The order of the vertices counts. The mirrored row keeps the file's order with x negated,
      // so that polygon runs clockwise.
      EXPECT_EQ(polygons[0]->vertices[i].x, c.vertices[i].x) << i;
      EXPECT_EQ(polygons[0]->vertices[i].y, c.vertices[i].y) << i;
    }
    // An entity without a group 8 lies on layer "0"; only the rows that contain "8 L" name
    // another.
    EXPECT_EQ(polygons[0]->layerName, c.pairs.find("8 L") != std::string::npos ? "L" : "0");
  }
}

TEST(DxfReader, PolylineInABlockIsRelativeToItsBasePoint) {
  RecordingSink sink;
  const Error e = WalkText(Dxf("0 SECTION|2 BLOCKS|0 BLOCK|2 B|10 1|20 1|"
                               "0 LWPOLYLINE|90 3|70 1|10 1|20 1|10 2|20 1|10 2|20 3|0 ENDBLK|0 ENDSEC|0 EOF"),
                           sink);
  ASSERT_FALSE(e) << Message(e);
  const auto polygons = sink.Of(RecordedEvent::Polygon);
  ASSERT_EQ(polygons.size(), 1u);
  ASSERT_EQ(polygons[0]->vertices.size(), 3u);
  // The base point (1, 1) is taken off each vertex, so (2, 3) becomes (1, 2).
  EXPECT_EQ(polygons[0]->vertices[2].x, 1);
  EXPECT_EQ(polygons[0]->vertices[2].y, 2);
}

TEST(DxfReader, CirclesFollowTheirExtrusion) {
  struct Case {
    const char* extrusion;
    bool disc;
    double x;
  };
  // Only the direction of the extrusion matters: (0, 0, 2.5) acts as (0, 0, 1), and (0, 0, -1)
  // turns x = 3 into -3. Any tilt makes the circle an ellipse seen from above, so it is told as a
  // shape and not as a disc.
  const Case cases[] = {
      {"210 0|220 0|230 1", true, 3},  {"210 0|220 0|230 2.5", true, 3},    {"210 0|220 0|230 -1", true, -3},
      {"210 0|220 1|230 0", false, 3}, {"210 0.6|220 0|230 0.8", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extrusion);
    RecordingSink sink;
    // The height in group 30 has no place in a flat layout; the disc comes out the same without
    // it.
    const Error e = WalkText(Entities(std::string("0 CIRCLE|8 L|10 3|20 4|30 9|40 2|") + c.extrusion), sink);
    ASSERT_FALSE(e) << Message(e);
    if (!c.disc) {
      const auto shapes = sink.Of(RecordedEvent::Shape);
      ASSERT_EQ(shapes.size(), 1u);
      EXPECT_EQ(shapes[0]->name, "CIRCLE not in the XY plane");
      continue;
    }
    const auto discs = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_EQ(discs[0]->at.x, c.x);
    EXPECT_EQ(discs[0]->at.y, 4);
    EXPECT_EQ(discs[0]->value, 2);
  }
}

TEST(DxfReader, EveryOtherEntityIsToldByKindAndPoint) {
  RecordingSink sink;
  // The point told is as a rule the entity's first 10 and 20. A HATCH is the exception: its first
  // pair is an elevation point, so the boundary's first point (7, 8) is told. SOLID is in object
  // coordinates and has its x negated by the extrusion, while LINE is in world coordinates and
  // keeps it. A missing y counts as 0.
  const Error e = WalkText(Entities("0 LINE|8 a|10 1|20 2|11 5|21 6|"
                                    "0 ARC|8 b|10 3|20 4|40 1|50 0|51 90|"
                                    "0 HATCH|8 c|10 0|20 0|2 SOLID|91 1|92 2|93 3|10 7|20 8|10 9|20 9|"
                                    "0 SPLINE|10 -1|20 -2|"
                                    "0 ELLIPSE|10 1|20 1|11 2|21 0|40 0.5|"
                                    "0 SOLID|10 5|20 6|210 0|220 0|230 -1|"
                                    "0 LINE|10 5|20 6|210 0|220 0|230 -1|"
                                    "0 WHATEVER|10 1|"
                                    "0 TEXT|10 1|20 1|1 hello|0 MTEXT|0 POINT|10 1|20 1|0 ATTDEF|0 VIEWPORT|"
                                    "0 CIRCLE|67 1|10 0|20 0|40 1"),
                           sink);
  ASSERT_FALSE(e) << Message(e);
  struct Told {
    const char* kind;
    const char* layer;
    double x, y;
  };
  const Told shapes[] = {{"LINE", "a", 1, 2},    {"ARC", "b", 3, 4},    {"HATCH", "c", 7, 8}, {"SPLINE", "0", -1, -2},
                         {"ELLIPSE", "0", 1, 1}, {"SOLID", "0", -5, 6}, {"LINE", "0", 5, 6},  {"WHATEVER", "0", 1, 0}};
  const auto got = sink.Of(RecordedEvent::Shape);
  ASSERT_EQ(got.size(), std::size(shapes));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(shapes[i].kind);
    EXPECT_EQ(got[i]->name, shapes[i].kind);
    EXPECT_EQ(got[i]->layerName, shapes[i].layer);
    EXPECT_EQ(got[i]->at.x, shapes[i].x);
    EXPECT_EQ(got[i]->at.y, shapes[i].y);
  }
  std::vector<std::string> others;
  for (const RecordedEvent* r : sink.Of(RecordedEvent::Other)) others.push_back(r->name);
  // Text, points and the like draw no area and are told apart from shapes. Group 67 puts the last
  // circle in paper space, so it is told here and gives no disc.
  const std::vector<std::string> expected = {"TEXT", "MTEXT", "POINT", "ATTDEF", "VIEWPORT", "paper space entity"};
  EXPECT_EQ(others, expected);
  EXPECT_TRUE(sink.Of(RecordedEvent::Disc).empty());
}

TEST(DxfReader, ReadsCrLfBlanksCommentsAndWhatFollowsEof) {
  // Blanks around codes and names, comments under code 999 before and between sections, and
  // numbers with a plus sign, an exponent or no leading digit are accepted. The line after EOF is
  // no pair and must not be read as one.
  const std::string text =
      "999\nwritten by hand\n  0\nSECTION\n  2\n  ENTITIES  \n0\nCIRCLE\n10\n+1.5\n20\n-2e1\n40\n.25\n"
      "999\na comment\n0\nENDSEC\n0\nEOF\njunk after the end\n";
  // The same text with CR LF: a CR left on a line would spoil names such as "SECTION".
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& t : {text, crlf}) {
    RecordingSink sink;
    const Error e = WalkText(t, sink);
    ASSERT_FALSE(e) << Message(e);
    const auto discs = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_EQ(discs[0]->at.x, 1.5);
    EXPECT_EQ(discs[0]->at.y, -20);
    EXPECT_EQ(discs[0]->value, 0.25);
  }
}

// Editors on Windows begin a UTF-8 file with a byte order mark: it is no
// part of the first group code, and the file is told a DXF by its first
// bytes with it too.
TEST(DxfReader, AByteOrderMarkBeforeTheFirstGroupCodeIsPassedOver) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string lf = Entities("0 CIRCLE|10 1.5|20 -2|40 0.25");
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A comment in front means that the file does not begin with the usual "0" and SECTION; telling
  // the format has to cope with that behind the mark too.
  const std::string comment = "999\nwritten by hand\n" + lf;
  for (const std::string& text : {lf, crlf, comment}) {
    RecordingSink sink;
    const Error e = WalkText(bom + text, sink);
    ASSERT_FALSE(e) << Message(e);
    const auto discs = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_EQ(discs[0]->at.x, 1.5);
    EXPECT_EQ(discs[0]->value, 0.25);
    TempDir dir;
    // The name has no extension, so the format can be told only from the content.
    WriteText(dir / "drawing", bom + text);
    EXPECT_EQ(InputFormatOf(dir / "drawing", {}), InputFormat::Dxf);
  }
  // Only at the start of the file: elsewhere the bytes are what they are.
  RecordingSink sink;
  const Error e = WalkText(Dxf("0 SECTION|2 ENTITIES|" + bom + "0 CIRCLE"), sink);
  EXPECT_EQ(e.code, ErrorCode::LayoutInvalid);
  EXPECT_EQ(e.n[0], 5);
}

TEST(DxfReader, RefusesMalformedFilesAtTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    long long line;
    const char* says;
  };
  // One character more than a line may have, the shortest that must be refused.
  const std::string longLine(DxfReader::kMaxLine + 1, 'A');
  const Case cases[] = {
      {"binary", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0", 25), 1, "binary DXF"},
      {"group code not a number", Dxf("0 SECTION|2 ENTITIES|x0 CIRCLE"), 5, "group code"},
      {"group code with a fraction", Dxf("0 SECTION|2 ENTITIES|0.5 CIRCLE"), 5, "group code"},
      {"truncated pair", Dxf("0 SECTION|2 ENTITIES|0 CIRCLE") + "8\n", 7, "without its value"},
      {"no EOF", Dxf("0 SECTION|2 ENTITIES|0 ENDSEC"), 6, "without its EOF"},
      {"ends inside a section", Dxf("0 SECTION|2 ENTITIES|0 CIRCLE|10 0|20 0|40 1"), 12, "ends inside"},
      {"ENDBLK without BLOCK", Dxf("0 SECTION|2 BLOCKS|0 ENDBLK|0 ENDSEC|0 EOF"), 5, "ENDBLK without"},
      {"ENDBLK in the entities", Entities("0 ENDBLK"), 5, "ENDBLK without"},
      {"block without ENDBLK", Dxf("0 SECTION|2 BLOCKS|0 BLOCK|2 B|0 ENDSEC|0 EOF"), 9, "no ENDBLK"},
      {"block inside a block", Dxf("0 SECTION|2 BLOCKS|0 BLOCK|2 B|0 BLOCK|2 C"), 9, "BLOCK inside"},
      {"block without a name", Dxf("0 SECTION|2 BLOCKS|0 BLOCK|10 0|0 ENDBLK|0 ENDSEC|0 EOF"), 5, "name"},
      {"radius not a number", Entities("0 CIRCLE|10 0|20 0|40 one"), 12, "not a finite number"},
      {"centre not finite", Entities("0 CIRCLE|10 nan|20 0|40 1"), 8, "not a finite number"},
      {"circle without a radius", Entities("0 CIRCLE|10 0|20 0"), 5, "radius"},
      {"negative radius", Entities("0 CIRCLE|10 0|20 0|40 -1"), 5, "negative radius"},
      {"unknown unit", Dxf("0 SECTION|2 HEADER|9 $INSUNITS|70 99|0 ENDSEC|0 EOF"), 8, "names no unit"},
      {"unit not a number", Dxf("0 SECTION|2 HEADER|9 $INSUNITS|70 mm|0 ENDSEC|0 EOF"), 8, "whole number"},
      {"HEADER after the entities", Dxf("0 SECTION|2 ENTITIES|0 ENDSEC|0 SECTION|2 HEADER|0 ENDSEC|0 EOF"), 7,
       "HEADER"},
      {"second ENTITIES", Dxf("0 SECTION|2 ENTITIES|0 ENDSEC|0 SECTION|2 ENTITIES|0 ENDSEC|0 EOF"), 7, "second"},
      {"no SECTION", Dxf("0 CIRCLE|0 EOF"), 1, "SECTION was due"},
      {"entity without its kind", Entities("0 |10 0"), 5, "without its kind"},
      {"VERTEX alone", Entities("0 VERTEX|10 0|20 0"), 5, "VERTEX outside"},
      {"POLYLINE without SEQEND", Entities("0 POLYLINE|70 1|0 VERTEX|10 0|20 0|0 LINE"), 15, "before its SEQEND"},
      {"LWPOLYLINE miscounted", Entities("0 LWPOLYLINE|90 3|10 0|20 0|10 1|20 1"), 5, "says it has 3"},
      {"LWPOLYLINE y before x", Entities("0 LWPOLYLINE|90 1|20 0|10 0"), 9, "before its x"},
      {"INSERT of scale 0", Entities("0 INSERT|2 B|41 0"), 5, "scale factor of 0"},
      {"INSERT without a block", Entities("0 INSERT|10 0|20 0"), 5, "block's name"},
      {"INSERT with a count past 16 bits", Entities("0 INSERT|2 B|70 40000"), 10, "whole number"},
      {"a line too long", Entities("0 TEXT|1 " + longLine), 8, "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const Error e = WalkText(c.text, sink);
    ASSERT_EQ(e.code, ErrorCode::LayoutInvalid) << Message(e);
    // n[0] is the position and n[1] says how to read it, here as a line of the file.
    EXPECT_EQ(e.n[0], c.line) << e.sText;
    EXPECT_EQ(e.n[1], static_cast<long long>(Error::Where::Line));
    EXPECT_NE(e.sText.find(c.says), std::string::npos) << e.sText;
  }
  RecordingSink sink;
  const Error empty = WalkText("", sink);
  ASSERT_EQ(empty.code, ErrorCode::LayoutInvalid);
  // An empty file has no line to point at, so the error carries no position.
  EXPECT_EQ(empty.n[1], static_cast<long long>(Error::Where::Nowhere));
}

TEST(DxfReader, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  RecordingSink sink;
  EXPECT_EQ(DxfReader().Walk(dir / "missing.dxf", sink).code, ErrorCode::CircleListUnreadable);
  // Opening a pipe for reading normally waits for a writer, and there is none here. A reader that
  // opened it like a file would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.dxf").c_str(), 0600), 0);
  EXPECT_EQ(DxfReader().Walk(dir / "pipe.dxf", sink).code, ErrorCode::ListNotRegular);
  EXPECT_EQ(DxfReader().Walk(dir.Path().string(), sink).code, ErrorCode::ListNotRegular);
}

// Counts what it is told, keeping nothing.
class CountingSink : public LayoutSink {
 public:
  long long nCells = 0, nDiscs = 0, nPlacements = 0;
  // A negative value means no limit.
  long long nStopAfter = -1;  // discs, when it is to stop
  void Unit(double) override {}
  void TopCell(std::string_view) override {}
  void BeginCell(std::string_view) override { ++nCells; }
  void Disc(const LayerRef&, Vec2, double, const Repetition*) override { ++nDiscs; }
  void Polygon(const LayerRef&, const Vec2*, std::size_t, const Repetition*) override {}
  void Shape(const LayerRef&, std::string_view, Vec2, const Repetition*) override {}
  void Other(std::string_view) override {}
  void Place(std::string_view, const Placement&, const Repetition*) override { ++nPlacements; }
  // The answer turns false once the count is reached; the reader has to ask between entities,
  // since the sink has no other way to stop it.
  bool Going() const override { return nStopAfter < 0 || nDiscs < nStopAfter; }
};

TEST(DxfReader, StreamsManyBlocksAndStopsWhenAsked) {
  // A chain of blocks each placing the next: cells told one by one.
  constexpr int kBlocks = 20000;
  std::string text = "0\nSECTION\n2\nBLOCKS\n";
  for (int i = 0; i < kBlocks; ++i) {
    // Each block places one that is defined only later, and the last places B20000, which the file
    // does not define. The walk hands placements on by name without looking them up, so neither is
    // an error.
    text += "0\nBLOCK\n2\nB" + std::to_string(i) + "\n0\nINSERT\n2\nB" + std::to_string(i + 1) +
            "\n0\nCIRCLE\n10\n0\n20\n0\n40\n1\n0\nENDBLK\n";
  }
  text += "0\nENDSEC\n0\nEOF\n";
  CountingSink sink;
  const Error e = WalkText(text, sink);
  ASSERT_FALSE(e) << Message(e);
  // One cell for each block and one for the top, which is begun although the file has no ENTITIES
  // section.
  EXPECT_EQ(sink.nCells, kBlocks + 1);
  EXPECT_EQ(sink.nPlacements, kBlocks);
  EXPECT_EQ(sink.nDiscs, kBlocks);

  CountingSink stopping;
  stopping.nStopAfter = 3;
  // Stopping is no error: the walk returns without one, and the sink itself has to know that it
  // saw only part of the file. Exactly 3 discs means that nothing of the fourth block's circle is
  // told.
  ASSERT_FALSE(WalkText(text, stopping));
  EXPECT_EQ(stopping.nDiscs, 3);
}

TEST(DxfReader, RefusesAPolylineOfTooManyVertices) {
  std::string text = "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n";
  // A vertex takes 10 bytes here, so 16 for each leaves room and the long text grows without being
  // copied again.
  text.reserve(text.size() + 16 * (DxfReader::kMaxVertices + 1));
  // The <= makes one vertex more than allowed. No group 90 states a count, so the reader can
  // refuse only by counting as it goes.
  for (std::size_t i = 0; i <= DxfReader::kMaxVertices; ++i) text += "10\n0\n20\n0\n";
  text += "0\nENDSEC\n0\nEOF\n";
  RecordingSink sink;
  const Error e = WalkText(text, sink);
  ASSERT_EQ(e.code, ErrorCode::LayoutInvalid);
  EXPECT_EQ(e.n[0], 7 + 4 * static_cast<long long>(DxfReader::kMaxVertices));
  EXPECT_NE(e.sText.find("more than"), std::string::npos) << e.sText;
}

}  // namespace
}  // namespace halvex
