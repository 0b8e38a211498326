// GDSII: the format's reals, the encoder's files read back, hand-made
// records for references, arrays and the shapes that are not polygons, and
// the files the reader refuses, each at the byte where it goes wrong.
#include "layout/gdsii.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "layout/celllayout.h"
#include "layout/layoutwriter.h"
#include "support/recordingsink.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using testing::RecordedEvent;
using testing::RecordingSink;

// The values go straight to the helpers of Gds as the type byte, the third byte of a record's
// head.
enum : std::uint8_t {
  kHeader = 0x00,
  kBgnLib = 0x01,
  kLibName = 0x02,
  kUnits = 0x03,
  kEndLib = 0x04,
  kBgnStr = 0x05,
  kStrName = 0x06,
  kEndStr = 0x07,
  kBoundary = 0x08,
  kPath = 0x09,
  kSref = 0x0A,
  kAref = 0x0B,
  kText = 0x0C,
  kLayer = 0x0D,
  kDatatype = 0x0E,
  kWidth = 0x0F,
  kXy = 0x10,
  kEndEl = 0x11,
  kSname = 0x12,
  kColRow = 0x13,
  kNode = 0x15,
  kTextType = 0x16,
  kString = 0x19,
  kStrans = 0x1A,
  kMag = 0x1B,
  kAngle = 0x1C,
  kElFlags = 0x26,
  kNodeType = 0x2A,
  kPropAttr = 0x2B,
  kPropValue = 0x2C,
  kBox = 0x2D,
  kBoxType = 0x2E,
  kPlex = 0x2F,
};

std::string Hex(const std::uint8_t* bytes, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// GDSII records made by hand; each call appends one and gives its offset.
struct Gds {
  // Tests also cut this short or overwrite a length byte in it, at the offsets Rec returned, to
  // make damaged records.
  std::string bytes;

  // The length is 16 bits, high byte first, and counts the 4-byte head, so 4 bytes of data are
  // written as 00 08. Data past 65531 bytes would wrap it. The offset is taken before the append,
  // so it is the record's first byte, the one an Error names.
  long long Rec(std::uint8_t type, std::uint8_t dataType, std::string_view data = {}) {
    const long long at = static_cast<long long>(bytes.size());
    const std::size_t length = data.size() + 4;
    bytes += static_cast<char>(length >> 8 & 0xFF);
    bytes += static_cast<char>(length & 0xFF);
    bytes += static_cast<char>(type);
    bytes += static_cast<char>(dataType);
    bytes += data;
    return at;
  }
  // Data type 2: two bytes a value, high byte first. The masks keep the low 16 bits, so 40000 goes
  // out as 9C 40 and -1 as FF FF.
  long long Int16s(std::uint8_t type, std::initializer_list<int> values) {
    std::string data;
    for (const int v : values) {
      data += static_cast<char>(v >> 8 & 0xFF);
      data += static_cast<char>(v & 0xFF);
    }
    return Rec(type, 2, data);
  }
  long long Bits(std::uint8_t type, int value) {
    // The braces pick the initializer-list constructor, a string of these two characters;
    // parentheses would take the first as a count.
    return Rec(type, 1, std::string{static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)});
  }
  // Data type 3: four bytes a value from the top byte down, so -100 becomes FF FF FF 9C.
  long long Int32s(std::uint8_t type, std::initializer_list<long long> values) {
    std::string data;
    for (const long long v : values) {
      for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(v >> shift & 0xFF);
    }
    return Rec(type, 3, data);
  }
  long long Text(std::uint8_t type, std::string text) {
    // A record's length must be even, so an odd text gets one zero byte: "LIB" takes 4 bytes and
    // its record 8.
    if (text.size() % 2) text += '\0';
    return Rec(type, 6, text);
  }
  long long Reals(std::uint8_t type, std::initializer_list<double> values) {
    std::string data;
    for (const double v : values) {
      std::uint8_t real[8];
      // EXPECT, because ASSERT returns without a value and this method has one to return. A value
      // the format cannot hold fails the test, but the record is still appended.
      EXPECT_TRUE(GdsiiRealOfDouble(v, real));
      data.append(reinterpret_cast<const char*>(real), 8);
    }
    return Rec(type, 5, data);
  }
  long long None(std::uint8_t type) { return Rec(type, 0); }

  // HEADER to UNITS: a database unit of 1 nm, a user unit of 1 um.
  void Library() {
    Int16s(kHeader, {600});
    Int16s(kBgnLib, {2000, 1, 1, 0, 0, 0, 2000, 1, 1, 0, 0, 0});
    Text(kLibName, "LIB");
    // The order matters: first the database unit in user units, then the database unit in metres.
    // The reader's Unit event for this library is 1e-3 um.
    Reals(kUnits, {1e-3, 1e-9});
  }
  // Leaves the structure open: the caller adds the elements and then kEndStr, or stops short of it
  // where a test needs a broken file.
  void Structure(const std::string& name) {
    Int16s(kBgnStr, {2000, 1, 1, 0, 0, 0, 2000, 1, 1, 0, 0, 0});
    Text(kStrName, name);
  }
  void Square(int layer, int x, int y) {
    None(kBoundary);
    Int16s(kLayer, {layer});
    Int16s(kDatatype, {0});
    // Five points, the last repeating the first; the reader gives the sink four. From (100, 200)
    // the second vertex is (110, 200) and the fourth (100, 210).
    Int32s(kXy, {x, y, x + 10, y, x + 10, y + 10, x, y + 10, x, y});
    None(kEndEl);
  }
  // A library of one structure "TOP" holding `elements`, closed.
  template <typename F>
  static std::string Of(F elements) {
    Gds g;
    g.Library();
    g.Structure("TOP");
    // The callback must close its own elements, since the ENDSTR that follows is refused inside an
    // open one.
    elements(g);
    g.None(kEndStr);
    g.None(kEndLib);
    return g.bytes;
  }
};

// The reader takes a path, so the bytes go through a file in a temporary directory. The Error
// tests as true on failure, which is why callers that expect success use ASSERT_FALSE.
Error Walk(const std::string& bytes, RecordingSink& sink) {
  test::TempDir dir;
  const std::string path = dir / "layout.gds";
  test::WriteText(path, bytes);
  return GdsiiReader().Walk(path, sink);
}

// ---- Reals ----

TEST(GdsiiReal, KnownValuesBothWays) {
  struct Case {
    double value;
    const char* hex;
  };
  // The first byte is a sign bit and a power of 16 with 64 added; the other seven are a fraction.
  // 1.0 is 41 10: 16 times 16/256. -2.5 is C1 28: the sign bit, then 16 times 40/256.
  const Case cases[] = {
      {1e-3, "3e4189374bc6a7f0"},  {1e-9, "3944b82fa09b5a54"}, {0.5, "4080000000000000"},
      {1e-10, "386df37f675ef6ec"}, {1.0, "4110000000000000"}, {-2.5, "c128000000000000"},
      {0.0, "0000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::uint8_t bytes[8];
    ASSERT_TRUE(GdsiiRealOfDouble(c.value, bytes));
    EXPECT_EQ(Hex(bytes, 8), c.hex);
    EXPECT_EQ(DoubleOfGdsiiReal(bytes), c.value);
  }
  // Other writers cut 1e-3's fraction one bit lower; it is still the double 1e-3.
  const std::uint8_t cut[8] = {0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xEF};
  // The leading digit 4 leaves 55 significant bits, so one step of a double is four of the
  // fraction's. EF is one below F0, a multiple of four, and rounds back to it; dropping the low
  // bits instead would give the double below.
  EXPECT_EQ(DoubleOfGdsiiReal(cut), 1e-3);
}

TEST(GdsiiReal, DoublesInRangeRoundTripExactlyAndOthersAreRefused) {
  // These powers stay inside the format's normalised range, 16^-65 to just under 16^63. Stepping k
  // by one moves the leading bit through its four places in a hex digit; at worst three zero bits
  // lead, which leaves 53 of the 56, just what a double needs.
  for (int k = -250; k <= 250; ++k) {
    for (const double f : {0.5, 0.6180339887498949, 0.9999999999999999}) {
      const double v = std::ldexp(f, k);
      std::uint8_t bytes[8];
      ASSERT_TRUE(GdsiiRealOfDouble(-v, bytes)) << v;
      ASSERT_EQ(DoubleOfGdsiiReal(bytes), -v) << v;
    }
  }
  std::uint8_t bytes[8];
  // The format ends just below 16^63, about 7.2e75, so 1e80 has no form in it, and neither have
  // infinity and NaN.
  EXPECT_FALSE(GdsiiRealOfDouble(INFINITY, bytes));
  EXPECT_FALSE(GdsiiRealOfDouble(NAN, bytes));
  EXPECT_FALSE(GdsiiRealOfDouble(1e80, bytes));
  // Too small is not refused as too large is: 1e-80 lies below 16^-65, about 5.4e-79, and is
  // written as zero.
  EXPECT_TRUE(GdsiiRealOfDouble(1e-80, bytes));
  EXPECT_EQ(DoubleOfGdsiiReal(bytes), 0.0);
}

// ---- Encoder ----

std::string Encode(LayoutEncoder& encoder, const std::vector<DiscUm>& discs, Error& e) {
  // Begin, Discs and End must be joined in this order. End is added even when Discs fails, so a
  // caller looks at e before it uses the bytes.
  std::string bytes = encoder.Begin();
  e = encoder.Discs(discs.data(), discs.size(), bytes);
  bytes += encoder.End();
  return bytes;
}

TEST(GdsiiEncoder, RoundTripGivesTheUnitTheCellAndVerticesOnEachCircle) {
  const std::vector<DiscUm> discs = {{1.5, -2.25, 0.5}, {0.0004, 0, 10.0}};
  auto encoder = GdsiiEncoder(16, 1e-3);
  Error e;
  const std::string bytes = Encode(*encoder, discs, e);
  ASSERT_FALSE(e) << e.sText;
  EXPECT_EQ(bytes, Encode(*GdsiiEncoder(16, 1e-3), discs, e)) << "the same design, the same bytes";
  // Length 6, type 00, data type 02, then 0x0258, which is 600. The explicit size keeps the string
  // from ending at its first zero byte.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x00\x06\x00\x02\x02\x58", 6)) << "HEADER 600";

  RecordingSink sink;
  ASSERT_FALSE(Walk(bytes, sink));
  ASSERT_EQ(sink.events.size(), 4u);
  EXPECT_EQ(sink.events[0].kind, RecordedEvent::Unit);
  EXPECT_DOUBLE_EQ(sink.events[0].value, 1e-3);
  EXPECT_EQ(sink.events[1].kind, RecordedEvent::BeginCell);
  EXPECT_EQ(sink.events[1].name, "SIEVE");
  const auto polygons = sink.Of(RecordedEvent::Polygon);
  ASSERT_EQ(polygons.size(), 2u);
  const Vec2 centres[2] = {{1500, -2250}, {0, 0}};  // the second's 0.4 nm rounds to the grid
  const double radii[2] = {500, 10000};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const RecordedEvent& p = *polygons[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.layer, 1);
    EXPECT_EQ(p.datatype, 0);
    EXPECT_FALSE(p.bRepeated);
    ASSERT_EQ(p.vertices.size(), 16u) << "the closing vertex is not repeated to the sink";
    // Vertex 0 lies at angle 0 and vertex 4, a quarter of 16, at 90 degrees. Both fall on whole
    // grid steps, so they are compared exactly.
    EXPECT_EQ(p.vertices[0].x, centres[i].x + radii[i]);
    EXPECT_EQ(p.vertices[0].y, centres[i].y);
    EXPECT_EQ(p.vertices[4].x, centres[i].x);
    EXPECT_EQ(p.vertices[4].y, centres[i].y + radii[i]) << "counter-clockwise";
    for (const Vec2& v : p.vertices) {
      EXPECT_EQ(v.x, std::round(v.x));
      // Rounding moves each coordinate by at most half a step, and so a vertex by at most the
      // square root of 0.5, about 0.7071.
      EXPECT_NEAR(std::hypot(v.x - centres[i].x, v.y - centres[i].y), radii[i], 0.71);
    }
  }
}

TEST(GdsiiEncoder, TheDesignUnitAndTheLargestPolygonReadBack) {
  // The closing vertex makes 8191 points of 8 bytes, 65528, and the head brings that to 65532,
  // which fits the 16-bit length. One more vertex would need 65540.
  auto encoder = GdsiiEncoder(8190);
  Error e;
  const std::string bytes = Encode(*encoder, {{100, 200, 50}}, e);
  ASSERT_FALSE(e) << e.sText;
  RecordingSink sink;
  ASSERT_FALSE(Walk(bytes, sink));
  EXPECT_DOUBLE_EQ(sink.events.front().value, kDesignDatabaseUnitUm);
  const auto polygons = sink.Of(RecordedEvent::Polygon);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0]->vertices.size(), 8190u);
  EXPECT_EQ(polygons[0]->vertices[0].x, 1000000 + 500000);
}

TEST(GdsiiEncoder, RefusesWhatGdsiiCannotHold) {
  struct Case {
    const char* name;
    int vertices;
    double dbUm;
    DiscUm disc;
  };
  // Grid coordinates end at 2147483647. A centre of 1e6 um is 1e10 steps. 214748 um is 2147480000
  // and fits, but the radius of 10000 steps takes the circle to 2147490000.
  const Case cases[] = {
      {"7 vertices", 7, 1e-4, {0, 0, 1}},
      {"more vertices than an XY record holds", 8191, 1e-4, {0, 0, 1}},
      {"a centre past 32 bits", 64, 1e-4, {1e6, 0, 1}},
      {"a circle that reaches past 32 bits", 64, 1e-4, {214748, 0, 1}},
      {"a radius of 0", 64, 1e-4, {0, 0, 0}},
      {"a coordinate not a number", 64, 1e-4, {NAN, 0, 1}},
      {"a database unit of 0", 64, 0, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad vertex count or unit is not reported here: it comes out of the Discs call, where
    // callers must look for it.
    auto encoder = GdsiiEncoder(c.vertices, c.dbUm);
    std::string out;
    const Error e = encoder->Discs(&c.disc, 1, out);
    EXPECT_EQ(e.code, ErrorCode::LayoutUnwritable);
    EXPECT_FALSE(e.sText.empty());
  }
  // Refused before any disc, so that a design of none is refused as well.
  std::string out;
  EXPECT_EQ(GdsiiEncoder(7)->Discs(nullptr, 0, out).code, ErrorCode::LayoutUnwritable);
}

// ---- Reader ----

TEST(GdsiiReader, ReferencesGiveTheirReflectionMagnificationAndAngle) {
  const std::string bytes = Gds::Of([](Gds& g) {
    g.None(kSref);
    g.Text(kSname, "CELL");
    // Bit 0x8000 is the reflection about the x axis, which the sink sees as bMirrorX.
    g.Bits(kStrans, 0x8000);
    g.Reals(kMag, {2.5});
    g.Reals(kAngle, {90});
    g.Int32s(kXy, {-100, 250});
    g.None(kEndEl);
    g.None(kSref);
    g.Text(kSname, "PLAIN");
    g.Int32s(kXy, {7, 8});
    g.None(kEndEl);
  });
  RecordingSink sink;
  ASSERT_FALSE(Walk(bytes, sink));
  const auto places = sink.Of(RecordedEvent::Place);
  ASSERT_EQ(places.size(), 2u);
  const Placement& p = places[0]->placement;
  EXPECT_EQ(places[0]->name, "CELL");
  EXPECT_FALSE(places[0]->bRepeated);
  EXPECT_EQ(p.at.x, -100);
  EXPECT_EQ(p.at.y, 250);
  EXPECT_EQ(p.mag, 2.5);
  EXPECT_EQ(p.magY, 0);
  EXPECT_EQ(p.angleDeg, 90);
  EXPECT_TRUE(p.bMirrorX);
  const Placement& q = places[1]->placement;
  EXPECT_EQ(places[1]->name, "PLAIN");
  EXPECT_EQ(q.at.x, 7);
  // With no STRANS, MAG or ANGLE the placement must be plain; values left over from the first SREF
  // would show here.
  EXPECT_EQ(q.mag, 1);
  EXPECT_EQ(q.angleDeg, 0);
  EXPECT_FALSE(q.bMirrorX);
}

TEST(GdsiiReader, ArrayStepsAreItsVectorsOverItsCountsInTheParentsCoordinates) {
  // 3 columns stepping (0, 30) and 2 rows stepping (-40, 0): a grid turned
  // by 90 degrees, as an AREF of an ANGLE of 90 writes it.
  const std::string bytes = Gds::Of([](Gds& g) {
    g.None(kAref);
    g.Text(kSname, "HOLE");
    g.Bits(kStrans, 0);
    g.Reals(kAngle, {90});
    g.Int16s(kColRow, {3, 2});
    // The origin, then the origin moved by the columns and by the rows: (10, 20), (10, 110), (-70,
    // 20). Less the origin and over the counts, (0, 90) / 3 is (0, 30) and (-80, 0) / 2 is (-40,
    // 0).
    g.Int32s(kXy, {10, 20, 10, 20 + 3 * 30, 10 - 2 * 40, 20});
    g.None(kEndEl);
  });
  RecordingSink sink;
  ASSERT_FALSE(Walk(bytes, sink));
  const auto places = sink.Of(RecordedEvent::Place);
  ASSERT_EQ(places.size(), 1u);
  const RecordedEvent& e = *places[0];
  EXPECT_EQ(e.name, "HOLE");
  EXPECT_EQ(e.placement.at.x, 10);
  EXPECT_EQ(e.placement.at.y, 20);
  EXPECT_EQ(e.placement.angleDeg, 90);
  ASSERT_TRUE(e.bRepeated);
  EXPECT_EQ(e.repetition.n, 3);
  EXPECT_EQ(e.repetition.m, 2);
  // The steps come already turned, so code that expands the array must not apply the angle of 90
  // to them again.
  EXPECT_EQ(e.repetition.a.x, 0);
  EXPECT_EQ(e.repetition.a.y, 30);
  EXPECT_EQ(e.repetition.b.x, -40);
  EXPECT_EQ(e.repetition.b.y, 0);
  EXPECT_TRUE(e.repetition.offsets.empty());
}

TEST(GdsiiReader, ShapesTextsAndNodesInFileOrderWithWhatIsIgnoredSkipped) {
  Gds g;
  g.Library();
  g.Structure("A");
  g.None(kBox);
  g.Int16s(kLayer, {5});
  // BOXTYPE stands where other shapes have DATATYPE, and reaches the sink as the datatype.
  g.Int16s(kBoxType, {3});
  g.Int32s(kXy, {1, 2, 11, 2, 11, 12, 1, 12, 1, 2});
  g.None(kEndEl);
  g.None(kPath);
  g.Bits(kElFlags, 0);
  g.Int32s(kPlex, {7});
  g.Int16s(kLayer, {40000});  // beyond 32767: layers are unsigned
  g.Int16s(kDatatype, {7});
  g.Int32s(kWidth, {4});
  g.Int32s(kXy, {-5, -6, 50, -6});
  g.Int16s(kPropAttr, {1});
  g.Text(kPropValue, "net");
  g.None(kEndEl);
  g.None(kText);
  g.Int16s(kLayer, {1});
  g.Int16s(kTextType, {0});
  g.Bits(kStrans, 0x0006);  // absolute bits are no matter on a text
  g.Int32s(kXy, {0, 0});
  g.Text(kString, "label");
  g.None(kEndEl);
  // No byte of the data is zero, so the literal converts to a view of all four.
  g.Rec(0x3F, 0, "\x01\x02\x03\x04");  // a record type this reader does not know
  g.None(kNode);
  g.Int16s(kLayer, {1});
  g.Int16s(kNodeType, {0});
  g.Int32s(kXy, {3, 3});
  g.None(kEndEl);
  g.None(kEndStr);
  g.Structure("B");
  g.Square(2, 100, 200);
  g.None(kEndStr);
  g.None(kEndLib);
  // Adds 1 to 2048 zeros, up to a multiple of 2048. Zeros are accepted here because ENDLIB has
  // been read; before it they are refused, as GdsiiInvalid shows.
  g.bytes += std::string(2048 - g.bytes.size() % 2048, '\0');  // the padding of tapes

  RecordingSink sink;
  ASSERT_FALSE(Walk(g.bytes, sink));
  ASSERT_EQ(sink.events.size(), 8u);
  const RecordedEvent* e = sink.events.data();
  EXPECT_EQ(e[0].kind, RecordedEvent::Unit);
  EXPECT_DOUBLE_EQ(e[0].value, 1e-3);
  EXPECT_EQ(e[1].kind, RecordedEvent::BeginCell);
  EXPECT_EQ(e[1].name, "A");
  EXPECT_EQ(e[2].kind, RecordedEvent::Shape);
  EXPECT_EQ(e[2].name, "BOX");
  EXPECT_EQ(e[2].layer, 5);
  EXPECT_EQ(e[2].datatype, 3);
  EXPECT_EQ(e[2].at.x, 1);
  EXPECT_EQ(e[2].at.y, 2);
  EXPECT_EQ(e[3].kind, RecordedEvent::Shape);
  EXPECT_EQ(e[3].name, "PATH");
  EXPECT_EQ(e[3].layer, 40000);
  EXPECT_EQ(e[3].datatype, 7);
  EXPECT_EQ(e[3].at.x, -5);
  EXPECT_EQ(e[3].at.y, -6);
  EXPECT_EQ(e[4].kind, RecordedEvent::Other);
  EXPECT_EQ(e[4].name, "TEXT");
  EXPECT_EQ(e[5].kind, RecordedEvent::Other);
  EXPECT_EQ(e[5].name, "NODE");
  EXPECT_EQ(e[6].kind, RecordedEvent::BeginCell);
  EXPECT_EQ(e[6].name, "B");
  EXPECT_EQ(e[7].kind, RecordedEvent::Polygon);
  EXPECT_EQ(e[7].layer, 2);
  ASSERT_EQ(e[7].vertices.size(), 4u);
  EXPECT_EQ(e[7].vertices[1].x, 110);
  EXPECT_EQ(e[7].vertices[3].y, 210);
}

TEST(GdsiiReader, BoundariesOpenOrOfFewerThanThreeDistinctVertices) {
  const std::string bytes = Gds::Of([](Gds& g) {
    g.None(kBoundary);
    g.Int16s(kLayer, {1});
    g.Int32s(kXy, {0, 0, 10, 0, 0, 10});  // not closed: every point a vertex
    g.None(kEndEl);
    g.None(kBoundary);
    g.Int16s(kLayer, {1});
    // Without the closing point this has four vertices at two distinct places, which enclose
    // nothing, so it comes out as a Shape at its first point and not as a Polygon.
    g.Int32s(kXy, {4, 4, 9, 9, 4, 4, 9, 9, 4, 4});  // a line there and back
    g.None(kEndEl);
  });
  RecordingSink sink;
  ASSERT_FALSE(Walk(bytes, sink));
  const auto polygons = sink.Of(RecordedEvent::Polygon);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0]->vertices.size(), 3u);
  const auto shapes = sink.Of(RecordedEvent::Shape);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]->name, "BOUNDARY");
  EXPECT_EQ(shapes[0]->at.x, 4);
}

TEST(GdsiiReader, ReadsAcrossItsBufferAndStopsWhenTheSinkHasEnough) {
  // More than the reader's 1 MiB buffer, so records straddle its refills.
  std::vector<DiscUm> discs;
  // An XY record of 17 points takes 140 bytes, so 9000 discs pass 1.26 million bytes, above the
  // buffer's 1048576.
  for (int i = 0; i < 9000; ++i) discs.push_back({i * 3.0, -i * 1.5, 1});
  Error e;
  const std::string bytes = Encode(*GdsiiEncoder(16), discs, e);
  ASSERT_FALSE(e);
  ASSERT_GT(bytes.size(), std::size_t{1} << 20);
  RecordingSink sink;
  ASSERT_FALSE(Walk(bytes, sink));
  const auto polygons = sink.Of(RecordedEvent::Polygon);
  ASSERT_EQ(polygons.size(), discs.size());
  EXPECT_EQ(polygons.back()->vertices[0].x, 8999 * 30000 + 10000);
  EXPECT_EQ(polygons.back()->vertices[0].y, -8999 * 15000);

  struct Enough : RecordingSink {
    // Turns false with the second polygon. That exactly two arrive shows that the reader asks
    // before it gives another, and stopping early is no error.
    bool Going() const override { return Of(RecordedEvent::Polygon).size() < 2; }
  } enough;
  ASSERT_FALSE(Walk(bytes, enough));
  EXPECT_EQ(enough.Of(RecordedEvent::Polygon).size(), 2u);
}

TEST(GdsiiReader, FilesItCannotReadAndItsGrid) {
  test::TempDir dir;
  RecordingSink sink;
  const Error missing = GdsiiReader().Walk(dir / "none.gds", sink);
  EXPECT_EQ(missing.code, ErrorCode::CircleListUnreadable);
  EXPECT_EQ(missing.nErrno, ENOENT);
  EXPECT_EQ(GdsiiReader().Walk(dir.Path().string(), sink).code, ErrorCode::ListNotRegular);
  EXPECT_TRUE(GdsiiReader().OnGrid());
}

// KLayout saves a layout that uses PCells (its circle generator among them)
// with a hidden cell "$$$CONTEXT_INFO$$$" that places each PCell variant at
// the origin, its parameters as properties. No cell places it, but it is no
// top cell: it draws nothing, and the variants are drawn where the layout
// places them, once.
TEST(GdsiiReader, KLayoutsContextCellDrawsNothing) {
  Gds g;
  g.Library();
  g.Structure("$$$CONTEXT_INFO$$$");
  g.None(kSref);
  g.Text(kSname, "CIRCLE");
  g.Int32s(kXy, {0, 0});
  g.Int16s(kPropAttr, {1});
  g.Text(kPropValue, "PCELL=CIRCLE");
  g.Int16s(kPropAttr, {2});
  g.Text(kPropValue, "P(radius)=##2");
  g.None(kEndEl);
  g.None(kEndStr);
  g.Structure("CIRCLE");
  // A disc of 2 um: 64 vertices on its circle, on the 1 nm grid.
  std::string xy;
  // The 65th point has k % 64 = 0 again, so it comes from the same angle as the first and closes
  // the ring exactly.
  for (int k = 0; k <= 64; ++k) {
    const double a = 2 * M_PI * (k % 64) / 64;
    for (const long long v : {std::llround(2000 * std::cos(a)), std::llround(2000 * std::sin(a))}) {
      for (int shift = 24; shift >= 0; shift -= 8) xy += static_cast<char>(v >> shift & 0xFF);
    }
  }
  g.None(kBoundary);
  g.Int16s(kLayer, {1});
  g.Int16s(kDatatype, {0});
  // Rec is called directly because Int32s takes an initializer list, whose length is fixed in the
  // source.
  g.Rec(kXy, 3, xy);
  g.None(kEndEl);
  g.None(kEndStr);
  g.Structure("TOP");
  for (const int x : {10000, 30000}) {
    g.None(kSref);
    g.Text(kSname, "CIRCLE");
    g.Int32s(kXy, {x, 5000});
    g.None(kEndEl);
  }
  g.None(kEndStr);
  g.None(kEndLib);
  test::TempDir dir;
  const std::string path = dir / "pcell.gds";
  test::WriteText(path, g.bytes);
  CellDiscSource source(path, std::make_unique<GdsiiReader>(), CellReadOptions{});
  std::vector<std::vector<float>> discs;
  ListTally tally;
  ASSERT_FALSE(source.ForEachDisc(tally, [&](float x, float y, float r) {
    discs.push_back({x, y, r});
    return true;
  }));
  // 10000 steps of 1 nm are 10 um, and the 64 vertices are read as a disc of radius 2. A further
  // disc at (0, 0) would mean the context cell had been drawn as a top cell.
  EXPECT_EQ(discs, (std::vector<std::vector<float>>{{10, 5, 2}, {30, 5, 2}}));
  LayoutSummary summary;
  ASSERT_FALSE(source.Summarise(summary));
  EXPECT_EQ(summary.nTopCells, 1);
  EXPECT_EQ(summary.nDiscs, 2);
}

TEST(GdsiiInvalid, EachHostileFileAtTheByteWhereItGoesWrong) {
  struct Case {
    const char* name;
    std::string bytes;
    long long at;
    const char* says;
  };
  std::vector<Case> cases;
  // Each build goes on inside an open structure and returns the offset the error must name. The
  // file ends where build stops, so the fault has to be met before a lacking ENDLIB is.
  auto add = [&cases](const char* name, const char* says, auto build) {
    Gds g;
    g.Library();
    g.Structure("TOP");
    const long long at = build(g);
    cases.push_back({name, g.bytes, at, says});
  };
  add("truncated inside a record", "runs past the end", [](Gds& g) {
    g.None(kBoundary);
    g.Int16s(kLayer, {1});
    const long long at = g.Int32s(kXy, {0, 0, 10, 0, 10, 10, 0, 0});
    // The record says 36 bytes and 24 are left. The offset expected is that of its head, not the
    // end of the file.
    g.bytes.resize(g.bytes.size() - 12);
    return at;
  });
  add("truncated inside a record's head", "runs past the end", [](Gds& g) {
    const long long at = static_cast<long long>(g.bytes.size());
    g.bytes += std::string("\x00\x04", 2);
    return at;
  });
  add("a length past the end", "runs past the end", [](Gds& g) {
    const long long at = g.Rec(kBoundary, 0);
    // The low length byte: 4 becomes 64, with 12 bytes left in the file.
    g.bytes[static_cast<std::size_t>(at) + 1] = 0x40;
    g.None(kEndStr);
    g.None(kEndLib);
    return at;
  });
  add("an odd length", "odd length", [](Gds& g) {
    const long long at = g.Rec(kPropValue, 6, "abcd");
    g.bytes[static_cast<std::size_t>(at) + 1] = 7;
    g.None(kEndStr);
    g.None(kEndLib);
    return at;
  });
  add("a length below 4", "shorter than its 4-byte head", [](Gds& g) {
    const long long at = static_cast<long long>(g.bytes.size());
    g.bytes += std::string("\x00\x02\x11\x00", 4);
    g.None(kEndStr);
    g.None(kEndLib);
    return at;
  });
  add("zeros before ENDLIB", "shorter than its 4-byte head", [](Gds& g) {
    g.None(kEndStr);
    const long long at = static_cast<long long>(g.bytes.size());
    // Zeros read as a record of length 0, below the 4 bytes of a head.
    g.bytes += std::string(8, '\0');
    return at;
  });
  add("an SREF of two points", "other than 1 point", [](Gds& g) {
    g.None(kSref);
    g.Text(kSname, "X");
    return g.Int32s(kXy, {0, 0, 1, 1});
  });
  add("a BOUNDARY of two points", "fewer than 3 points", [](Gds& g) {
    g.None(kBoundary);
    g.Int16s(kLayer, {1});
    return g.Int32s(kXy, {0, 0, 1, 1});
  });
  add("an XY of half a point", "whole number of points", [](Gds& g) {
    g.None(kBoundary);
    g.Int16s(kLayer, {1});
    // Seven integers are 28 bytes, and a point takes 8.
    return g.Int32s(kXy, {0, 0, 1, 1, 2, 2, 3});
  });
  add("an AREF of 0 columns", "no columns or no rows", [](Gds& g) {
    g.None(kAref);
    g.Text(kSname, "X");
    return g.Int16s(kColRow, {0, 2});
  });
  add("an AREF of negative rows", "no columns or no rows", [](Gds& g) {
    g.None(kAref);
    g.Text(kSname, "X");
    // The counts are read as signed, unlike LAYER, so this is -1 and not 65535 rows.
    return g.Int16s(kColRow, {2, -1});
  });
  add("an AREF without COLROW", "without a COLROW", [](Gds& g) {
    g.None(kAref);
    g.Text(kSname, "X");
    g.Int32s(kXy, {0, 0, 10, 0, 0, 10});
    // The reader can be sure that no COLROW will come only at ENDEL, so that is the record named.
    return g.None(kEndEl);
  });
  add("an absolute angle", "STRANS bits 0x0004, 0x0002", [](Gds& g) {
    g.None(kSref);
    g.Text(kSname, "X");
    return g.Bits(kStrans, 0x0002);
  });
  add("no ENDLIB", "ends before its ENDLIB record", [](Gds& g) {
    g.None(kEndStr);
    return static_cast<long long>(g.bytes.size());
  });
  add("an element outside a structure", "element outside a structure", [](Gds& g) {
    g.None(kEndStr);
    return g.None(kBoundary);
  });
  add("an element without ENDEL", "without its ENDEL", [](Gds& g) {
    g.Square(1, 0, 0);
    // Takes off the 4-byte ENDEL that Square wrote, so ENDSTR meets an open element and is the
    // byte named.
    g.bytes.resize(g.bytes.size() - 4);
    return g.None(kEndStr);
  });
  add("a LAYER outside an element", "LAYER record outside an element", [](Gds& g) {
    return g.Int16s(kLayer, {1});
  });
  add("a BOUNDARY without XY", "without an XY record", [](Gds& g) {
    g.None(kBoundary);
    g.Int16s(kLayer, {1});
    return g.None(kEndEl);
  });

  // Built without Library, which would write the UNITS record this case must lack.
  Gds noUnits;
  noUnits.Int16s(kHeader, {600});
  const long long structureAt = noUnits.Int16s(kBgnStr, {0});
  cases.push_back({"a structure before UNITS", noUnits.bytes, structureAt, "before its UNITS"});
  cases.push_back({"not GDSII", "x y r\n1 2 3\n", 0, "HEADER"});
  cases.push_back({"empty", "", 0, "is empty"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const Error e = Walk(c.bytes, sink);
    ASSERT_EQ(e.code, ErrorCode::LayoutInvalid) << e.sText;
    EXPECT_EQ(e.n[0], c.at);
    EXPECT_EQ(e.n[1], static_cast<long long>(Error::Where::Byte));
    EXPECT_NE(e.sText.find(c.says), std::string::npos) << e.sText;
  }
}

}  // namespace
}  // namespace halvex
