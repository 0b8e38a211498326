// OASIS: the encoder's files read back; small files made byte by byte for
// placements (flips, angles, repetitions of every type), modal variables,
// point lists of every type, CBLOCKs, cell names given after their use and
// the records that draw nothing; and hostile files, each refused at its byte.
#include "layout/oasis.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layoutwriter.h"
#include "support/recordingsink.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using testing::RecordedEvent;
using testing::RecordingSink;

// An OASIS file written piece by piece.
struct Bytes {
  std::string s;
  // The writing methods return the object, so a record reads as one chain. This one keeps the low
  // 8 bits and serves for info-bytes, whose bits say which fields follow.
  Bytes& B(int byte) {
    s += static_cast<char>(byte);
    return *this;
  }
  // An unsigned integer: seven bits a byte, lowest first, the top bit set while more follow. 1000
  // becomes E8 07, and 0 still takes one byte.
  Bytes& U(std::uint64_t v) {
    while (v >= 0x80) {
      s += static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    s += static_cast<char>(v);
    return *this;
  }
  // The sign goes in the lowest bit and the size above it: 100 is written as 200 and -50 as 101.
  Bytes& S(long long v) {
    return U(v < 0 ? (static_cast<std::uint64_t>(-v) << 1) | 1 : static_cast<std::uint64_t>(v) << 1);
  }
  Bytes& Str(std::string_view text) {
    U(text.size());
    s += text;
    return *this;
  }
  Bytes& Raw(std::string_view bytes) {
    s += bytes;
    return *this;
  }
  // A real of type 7: the eight bytes of an IEEE double, lowest first. Shifting them out of an
  // integer gives that order whatever the machine's own is.
  Bytes& Double(double v) {
    U(7);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) B(static_cast<int>((bits >> (8 * i)) & 0xFF));
    return *this;
  }
  std::size_t Size() const { return s.size(); }
};

// 13 bytes, so START stands at offset 13 and its unit, after the type byte and the 4 bytes of
// "1.0", at 18. The refused files below count on both.
constexpr std::string_view kMagic("%SEMI-OASIS\r\n", 13);

// The magic and a START of 1000 grid steps a micrometre, its tables' offsets
// in it.
Bytes Head() {
  Bytes b;
  // START, the version, the unit as a real of type 0 (a whole number), then a flag of 0: the six
  // pairs of table offsets follow here and not in END. The loop writes them as twelve zeros, which
  // makes 34 bytes.
  b.Raw(kMagic).U(1).Str("1.0").U(0).U(1000).U(0);
  for (int i = 0; i < 12; ++i) b.U(0);
  return b;
}

// Record 2 with an empty padding string and validation scheme 0, no checksum. It fits files whose
// START already holds the table offsets.
Bytes& End(Bytes& b) { return b.U(2).Str("").U(0); }

// The records in a CBLOCK: raw DEFLATE, as the format has it.
std::string Deflated(const std::string& bytes) {
  z_stream z{};
  // Negative window bits make zlib write raw DEFLATE, without its own header and checksum.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room enough for one deflate call with Z_FINISH to reach Z_STREAM_END;
  // total_out then cuts off what was not used.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes& CBlock(Bytes& b, const std::string& records) {
  const std::string packed = Deflated(records);
  // Record 34, compression type 0, the size inflated, the size packed, then the packed bytes. The
  // inflated size must be true, since the reader refuses a block that gives fewer bytes.
  return b.U(34).U(0).U(records.size()).U(packed.size()).Raw(packed);
}

Error WalkBytes(const std::string& bytes, RecordingSink& sink) {
  test::TempDir dir;
  const std::string path = dir / "t.oas";
  test::WriteText(path, bytes);
  return OasisReader().Walk(path, sink);
}

void ExpectRepetition(const RecordedEvent& e, long long n, long long m, Vec2 a, Vec2 b,
                      const std::vector<Vec2>& offsets) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
  ASSERT_TRUE(e.bRepeated);
  const Repetition& r = e.repetition;
  EXPECT_EQ(r.n, n);
  EXPECT_EQ(r.m, m);
  EXPECT_EQ(r.a.x, a.x);
  EXPECT_EQ(r.a.y, a.y);
  EXPECT_EQ(r.b.x, b.x);
  EXPECT_EQ(r.b.y, b.y);
  ASSERT_EQ(r.offsets.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(r.offsets[i].x, offsets[i].x) << i;
    EXPECT_EQ(r.offsets[i].y, offsets[i].y) << i;
  }
}

TEST(OasisEncoder, DiscsReadBackOnTheGridInEveryUnit) {
  const DiscUm discs[] = {{1.5, -2.25, 0.5}, {3, -2.25, 0.5}, {3, 4, 0.75}};
  // 0.3 does not divide the discs' sizes, so it tests the rounding: a radius of 0.5 um is 1.67
  // steps and must read back as 2.
  for (const double unitUm : {1e-4, 1e-3, 0.3}) {
    SCOPED_TRACE(unitUm);
    std::unique_ptr<LayoutEncoder> encoder = OasisEncoder(unitUm);
    std::string file = encoder->Begin();
    ASSERT_FALSE(encoder->Discs(discs, 3, file));
    const std::string end = encoder->End();
    // An END record takes exactly 256 bytes in OASIS, its padding string filling what the other
    // fields leave.
    ASSERT_EQ(end.size(), 256u);
    file += end;
    RecordingSink sink;
    ASSERT_FALSE(WalkBytes(file, sink));
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].kind, RecordedEvent::Unit);
    EXPECT_NEAR(sink.events[0].value, unitUm, unitUm * 1e-12);
    EXPECT_EQ(sink.events[1].kind, RecordedEvent::BeginCell);
    EXPECT_EQ(sink.events[1].name, "SIEVE");
    const auto read = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(read.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(read[i]->layer, 1);
      EXPECT_EQ(read[i]->datatype, 0);
      EXPECT_FALSE(read[i]->bRepeated);
      EXPECT_EQ(read[i]->at.x, std::round(discs[i].x / unitUm));
      EXPECT_EQ(read[i]->at.y, std::round(discs[i].y / unitUm));
      EXPECT_EQ(read[i]->value, std::round(discs[i].r / unitUm));
    }
  }
}

TEST(OasisEncoder, WritesOnlyWhatChangedFromTheLastCircle) {
  std::unique_ptr<LayoutEncoder> encoder = OasisEncoder(1e-3);
  const DiscUm first[] = {{1, 2, 0.5}};
  const DiscUm sameRadiusAndY[] = {{5, 2, 0.5}};
  std::string out;
  ASSERT_FALSE(encoder->Discs(first, 1, out));
  // Record 27 is CIRCLE. Info-byte 3B announces radius, x, y, datatype and layer. Then come layer
  // 1, datatype 0, radius 500 as F4 03, x 1000 doubled for its sign bit as D0 0F, and y 2000
  // likewise as A0 1F.
  EXPECT_EQ(out, std::string("\x1B\x3B\x01\x00\xF4\x03\xD0\x0F\xA0\x1F", 10));
  out.clear();
  ASSERT_FALSE(encoder->Discs(sameRadiusAndY, 1, out));
  // Info-byte 10 announces x alone; 5000 doubled is 10000, written 90 4E. The encoder must
  // therefore remember the last circle from one Discs call to the next.
  EXPECT_EQ(out, std::string("\x1B\x10\x90\x4E", 4));  // x = 5000 only
}

TEST(OasisEncoder, RefusesDiscsItCannotHold) {
  const double nan = std::nan("");
  const DiscUm bad[] = {{nan, 0, 1}, {0, INFINITY, 1}, {0, 0, -INFINITY}, {0, 0, -1}, {1e30, 0, 1}};
  // A new encoder for each disc, so that one refusal cannot cause the next. The last, 1e30 um, is
  // finite but far past a 64-bit grid coordinate.
  for (const DiscUm& d : bad) {
    std::unique_ptr<LayoutEncoder> encoder = OasisEncoder();
    std::string out;
    EXPECT_EQ(encoder->Discs(&d, 1, out).code, ErrorCode::LayoutUnwritable);
  }
}

TEST(OasisReader, StartGivesTheUnitInAnyRealForm) {
  struct Case {
    Bytes unit;
    double um;
  };
  // The real counts grid steps in a micrometre, so the unit is its reciprocal. Type 2 is one over
  // 4, giving 4 um; type 4 is 10/4, giving 0.4; type 6 is the float 10, lowest byte first, giving
  // 0.1.
  Case cases[] = {
      {Bytes().U(0).U(1000), 1e-3},      {Bytes().U(2).U(4), 4},
      {Bytes().U(4).U(10).U(4), 0.4},    {Bytes().U(6).Raw(std::string("\0\0\x20\x41", 4)), 0.1},
      {Bytes().Double(2000), 5e-4},
  };
  for (const Case& c : cases) {
    // The tables' offsets at the end, and an END padded by an empty string
    // whose length is a zero of 200 bytes, that names a checksum.
    Bytes b;
    b.Raw(kMagic).U(1).Str("1.0").Raw(c.unit.s).U(1);
    b.U(2);
    for (int i = 0; i < 12; ++i) b.U(0);
    // Each 0x80 adds seven zero bits and says that more follow, so the length of 200 bytes is
    // still 0. The limit of 64 bits must go by the value, not by the count of bytes. Scheme 2 and
    // its four checksum bytes end the file.
    b.Raw(std::string(199, '\x80')).B(0).U(2).Raw("\x01\x02\x03\x04");
    RecordingSink sink;
    ASSERT_FALSE(WalkBytes(b.s, sink));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_NEAR(sink.events[0].value, c.um, c.um * 1e-12);
  }
}

TEST(OasisReader, PlacementsWithFlipsAnglesAndRepetitions) {
  Bytes b = Head();
  b.U(3).Str("A").U(3).Str("B");  // cells 0 and 1
  b.U(14).Str("TOP");
  // Cell 0 by number, turned 90 degrees and flipped, 3 x 2 copies.
  b.U(17).B(0xFB).U(0).S(100).S(-50).U(1).U(1).U(0).U(10).U(20);
  // The same cell and repetition again, x relative.
  b.U(16).U(17).B(0x28).S(5).U(0);
  // Cell "B" by name, magnified 2, at 90/2 degrees, three copies given one by one.
  b.U(18).B(0xBE).Str("B").U(0).U(2).U(4).U(90).U(2).S(1).S(1).U(10).U(1).U(80).U(15).S(7);
  // Cell 1 by number, at 30.5 degrees (a double), flipped, where the last was.
  b.U(18).B(0xC3).U(1).Double(30.5);
  End(b);
  RecordingSink sink;
  ASSERT_FALSE(WalkBytes(b.s, sink));
  const auto places = sink.Of(RecordedEvent::Place);
  ASSERT_EQ(places.size(), 4u);
  const Placement& p0 = places[0]->placement;
  EXPECT_EQ(places[0]->name, "A");
  EXPECT_EQ(p0.at.x, 100);
  EXPECT_EQ(p0.at.y, -50);
  EXPECT_EQ(p0.angleDeg, 90);
  EXPECT_TRUE(p0.bMirrorX);
  EXPECT_EQ(p0.mag, 1);
  ExpectRepetition(*places[0], 3, 2, {10, 0}, {0, 20}, {});

  const Placement& p1 = places[1]->placement;
  EXPECT_EQ(places[1]->name, "A");
  EXPECT_EQ(p1.at.x, 105);
  EXPECT_EQ(p1.at.y, -50);
  EXPECT_EQ(p1.angleDeg, 0);
  EXPECT_FALSE(p1.bMirrorX);
  ExpectRepetition(*places[1], 3, 2, {10, 0}, {0, 20}, {});

  const Placement& p2 = places[2]->placement;
  EXPECT_EQ(places[2]->name, "B");
  EXPECT_EQ(p2.mag, 2);
  EXPECT_EQ(p2.angleDeg, 45);
  EXPECT_FALSE(p2.bMirrorX);
  EXPECT_EQ(p2.at.x, 106);
  EXPECT_EQ(p2.at.y, -49);
  ExpectRepetition(*places[2], 1, 1, {0, 0}, {0, 0}, {{0, 0}, {5, 0}, {2, 7}});

  const Placement& p3 = places[3]->placement;
  EXPECT_EQ(places[3]->name, "B");
  EXPECT_EQ(p3.angleDeg, 30.5);
  EXPECT_TRUE(p3.bMirrorX);
  EXPECT_EQ(p3.mag, 1);
  EXPECT_EQ(p3.at.x, 106);
  EXPECT_EQ(p3.at.y, -49);
  EXPECT_FALSE(places[3]->bRepeated);
}

TEST(OasisReader, RepetitionsOfEveryType) {
  struct Case {
    const char* name;
    Bytes repetition;
    long long n, m;
    Vec2 a, b;
    std::vector<Vec2> offsets;
  };
  // Counts are stored less 2. Lists hold steps that add up: in type 4, 3 and 5 give 3 and 8. A
  // grid multiplies them: in type 7, steps 1 and 2 on a grid of 3 give 3 and 9. In type 9, 60 is 3
  // steps south-west, (-3, -3).
  const Case cases[] = {
      {"1: x by y", Bytes().U(1).U(0).U(1).U(7).U(9), 2, 3, {7, 0}, {0, 9}, {}},
      {"2: along x", Bytes().U(2).U(1).U(4), 3, 1, {4, 0}, {0, 0}, {}},
      {"3: along y", Bytes().U(3).U(0).U(6), 1, 2, {0, 0}, {0, 6}, {}},
      {"4: x steps", Bytes().U(4).U(1).U(3).U(5), 1, 1, {}, {}, {{0, 0}, {3, 0}, {8, 0}}},
      {"5: x steps on a grid", Bytes().U(5).U(0).U(10).U(2), 1, 1, {}, {}, {{0, 0}, {20, 0}}},
      {"6: y steps", Bytes().U(6).U(0).U(4), 1, 1, {}, {}, {{0, 0}, {0, 4}}},
      {"7: y steps on a grid", Bytes().U(7).U(1).U(3).U(1).U(2), 1, 1, {}, {}, {{0, 0}, {0, 3}, {0, 9}}},
      {"8: any two vectors", Bytes().U(8).U(0).U(0).U(40).U(7).S(5), 2, 2, {2, 2}, {-1, 5}, {}},
      {"9: any one vector", Bytes().U(9).U(2).U(60), 4, 1, {-3, -3}, {0, 0}, {}},
      {"10: any steps", Bytes().U(10).U(0).U(66), 1, 1, {}, {}, {{0, 0}, {0, 4}}},
      {"11: any steps on a grid", Bytes().U(11).U(0).U(5).U(30), 1, 1, {}, {}, {{0, 0}, {5, -5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Head();
    // Info-byte 27 gives radius, repetition, datatype and layer but no position, so the circle
    // stands at (0, 0), where a new cell starts.
    b.U(14).Str("C").U(27).B(0x27).U(1).U(2).U(3).Raw(c.repetition.s);
    // The same again by type 0.
    b.U(27).B(0x04).U(0);
    End(b);
    RecordingSink sink;
    ASSERT_FALSE(WalkBytes(b.s, sink));
    const auto discs = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(discs.size(), 2u);
    for (const RecordedEvent* d : discs) {
      EXPECT_EQ(d->layer, 1);
      EXPECT_EQ(d->datatype, 2);
      EXPECT_EQ(d->value, 3);
      ExpectRepetition(*d, c.n, c.m, c.a, c.b, c.offsets);
    }
  }
}

TEST(OasisReader, ModalVariablesCarryOverAndResetAtEachCell) {
  Bytes b = Head();
  b.U(14).Str("A");
  b.U(27).B(0x3B).U(1).U(0).U(5).S(10).S(20);  // all given
  b.U(27).B(0x10).S(30);                        // x only: layer, radius and y as before
  // Relative to the circle before, at (30, 20): this one lands at (35, 15).
  b.U(16).U(27).B(0x18).S(5).S(-5);             // relative
  b.U(27).B(0x21).U(2).U(7);                    // another layer and radius, where the last was
  b.U(14).Str("B");
  // Layer, datatype and radius are given again because a new cell forgets them as well; a circle
  // that leaves its radius out here is refused, as a later test shows.
  b.U(27).B(0x23).U(4).U(0).U(9);               // at (0, 0): the position is forgotten
  b.U(27).B(0x10).S(4);                         // absolute again
  End(b);
  RecordingSink sink;
  ASSERT_FALSE(WalkBytes(b.s, sink));
  struct Want {
    long long layer;
    double x, y, r;
  };
  const Want want[] = {{1, 10, 20, 5}, {1, 30, 20, 5}, {1, 35, 15, 5}, {2, 35, 15, 7}, {4, 0, 0, 9}, {4, 4, 0, 9}};
  const auto discs = sink.Of(RecordedEvent::Disc);
  ASSERT_EQ(discs.size(), std::size(want));
  for (std::size_t i = 0; i < discs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(discs[i]->layer, want[i].layer);
    EXPECT_EQ(discs[i]->datatype, 0);
    EXPECT_EQ(discs[i]->at.x, want[i].x);
    EXPECT_EQ(discs[i]->at.y, want[i].y);
    EXPECT_EQ(discs[i]->value, want[i].r);
  }
}

TEST(OasisReader, PolygonPointListsOfEveryType) {
  struct Case {
    const char* name;
    Bytes list;
    std::vector<Vec2> vertices;  // from (100, 200)
  };
  const std::vector<Vec2> box = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
  // In type 0 the steps alternate between x and y and the last vertex is worked out from the
  // first: 10 then 5 leaves (0, 5). With -10 added, the implied vertex is the first again and must
  // be dropped. In type 5 each entry changes the step: (2, 0), then (2, 1), then (2, 1) again.
  const Case cases[] = {
      {"0: Manhattan, x first, the last vertex implied", Bytes().U(0).U(2).S(10).S(5), box},
      {"0: Manhattan, the implied vertex the first", Bytes().U(0).U(3).S(10).S(5).S(-10), box},
      {"1: Manhattan, y first", Bytes().U(1).U(2).S(5).S(10), {{0, 0}, {0, 5}, {10, 5}, {10, 0}}},
      {"2: four directions", Bytes().U(2).U(3).U(40).U(21).U(42), box},
      {"3: eight directions", Bytes().U(3).U(2).U(36).U(37), {{0, 0}, {4, 4}, {0, 8}}},
      {"4: any steps", Bytes().U(4).U(2).U(96).U(11).S(3), {{0, 0}, {6, 0}, {4, 3}}},
      {"5: steps of steps", Bytes().U(5).U(3).U(32).U(18).U(0), {{0, 0}, {2, 0}, {4, 1}, {6, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Head();
    // The info-byte's order is not the fields' order: layer, datatype, the point list, then x and
    // y.
    b.U(14).Str("P").U(21).B(0x3B).U(6).U(1).Raw(c.list.s).S(100).S(200);
    // Points are kept as steps from the start, so the same list drawn from x = -100 moves the
    // whole polygon; y stays 200.
    b.U(21).B(0x10).S(-100);  // the same points again, elsewhere
    End(b);
    RecordingSink sink;
    ASSERT_FALSE(WalkBytes(b.s, sink));
    const auto polygons = sink.Of(RecordedEvent::Polygon);
    ASSERT_EQ(polygons.size(), 2u);
    const double xs[2] = {100, -100};
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(polygons[k]->layer, 6);
      EXPECT_EQ(polygons[k]->datatype, 1);
      ASSERT_EQ(polygons[k]->vertices.size(), c.vertices.size());
      for (std::size_t i = 0; i < c.vertices.size(); ++i) {
        EXPECT_EQ(polygons[k]->vertices[i].x, xs[k] + c.vertices[i].x) << i;
        EXPECT_EQ(polygons[k]->vertices[i].y, 200 + c.vertices[i].y) << i;
      }
    }
  }
}

TEST(OasisReader, CBlockRecordsAreInflatedAsTheyAreRead) {
  // More circles than one chunk of inflated bytes holds, then one outside.
  Bytes records;
  records.U(27).B(0x3B).U(1).U(0).U(2).S(0).S(7);
  const int n = 30000;
  // Records of 3 to 5 bytes, so some must lie across the end of a chunk and be put together from
  // two.
  for (int i = 1; i < n; ++i) records.U(27).B(0x10).S(i);
  ASSERT_GT(records.Size(), 65536u * 2);
  Bytes b = Head();
  b.U(14).Str("C");
  CBlock(b, records.s);
  // Gives only x, so the layer, radius and y set inside the block must still hold after it.
  b.U(27).B(0x10).S(-1);
  End(b);
  RecordingSink sink;
  ASSERT_FALSE(WalkBytes(b.s, sink));
  const auto discs = sink.Of(RecordedEvent::Disc);
  ASSERT_EQ(discs.size(), static_cast<std::size_t>(n + 1));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(discs[i]->at.x, i);
    ASSERT_EQ(discs[i]->at.y, 7);
    ASSERT_EQ(discs[i]->value, 2);
  }
  EXPECT_EQ(discs[n]->at.x, -1);
}

TEST(OasisReader, CellNamesGivenAfterTheirUse) {
  Bytes b = Head();
  b.U(13).U(1);                            // cell 1
  b.U(17).B(0xC0).U(0);                    // places cell 0
  b.U(13).U(0);                            // cell 0
  b.U(27).B(0x23).U(1).U(0).U(4);
  // Records of type 4 carry their own numbers: LEAF is 0 and TOP is 1. They come packed and after
  // both cells, yet the sink must get the names with the first event, so the reader has to find
  // them before it reports cells.
  CBlock(b, Bytes().U(4).Str("LEAF").U(0).U(4).Str("TOP").U(1).s);
  End(b);
  RecordingSink sink;
  ASSERT_FALSE(WalkBytes(b.s, sink));
  std::vector<std::string> seen;
  for (const RecordedEvent& e : sink.events) {
    if (e.kind == RecordedEvent::BeginCell) seen.push_back("cell " + e.name);
    if (e.kind == RecordedEvent::Place) seen.push_back("place " + e.name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"cell TOP", "place LEAF", "cell LEAF"}));
}

TEST(OasisReader, OtherShapesAndRecordsThatDrawNothing) {
  Bytes b = Head();
  b.U(5).Str("t").U(7).Str("p").U(10).Str("s").U(3);   // TEXTSTRING, PROPNAME, PROPSTRING
  // Interval type 3 is the single layer 1, type 4 the range of datatypes 0 to 5. The reader must
  // step over the right number of bounds for each.
  b.U(11).Str("L").U(3).U(1).U(4).U(0).U(5);           // LAYERNAME
  b.U(14).Str("X");
  b.U(20).B(0x7B).U(3).U(0).U(10).U(20).S(1).S(2);     // RECTANGLE
  // Info-byte D0 has the square bit, so the width of 5 is the height too and no height follows. y
  // is still 2 from the rectangle.
  b.U(20).B(0xD0).U(5).S(7);                           // a square
  // Half-width 2, then extension scheme 15, which says that both end extensions follow as signed
  // numbers, 1 and -1. Then the point list, x and y.
  b.U(22).B(0xF8).U(2).U(15).S(1).S(-1).U(0).U(1).S(10).S(0).S(0);  // PATH
  // Record 23 carries both slanted sides' offsets; 24 and 25 carry one each. Those two give no
  // position and stay at (9, 0), the y being the path's.
  b.U(23).B(0x70).U(10).U(5).S(1).S(-1).S(9);          // TRAPEZOIDs
  b.U(24).B(0x00).S(2);
  b.U(25).B(0x00).S(2);
  b.U(26).B(0xE0).U(4).U(2).U(3);                      // CTRAPEZOID
  b.U(19).B(0x5B).Str("hi").U(1).U(0).S(5).S(5);       // TEXT
  // The high half of 34 counts three values: the whole number 7, the string "v", and a reference
  // to string 0. A wrong length for one of them would lose the start of the next record.
  b.U(28).B(0x34).Str("p").U(0).U(7).U(10).Str("v").U(13).U(0);  // PROPERTY
  b.U(29).U(30).U(1).Str("x").U(31).U(1).Str("x").U(0).U(32).U(2).Str("e");
  b.U(33).B(0x10).U(1).Str("g").S(3);                  // XGEOMETRY
  b.U(0).U(15);
  End(b);
  RecordingSink sink;
  ASSERT_FALSE(WalkBytes(b.s, sink));
  std::vector<std::string> seen;
  for (const RecordedEvent& e : sink.events) {
    if (e.kind == RecordedEvent::Shape) {
      seen.push_back(e.name + " " + std::to_string(e.layer) + " " + std::to_string(static_cast<int>(e.at.x)) + "," +
                     std::to_string(static_cast<int>(e.at.y)));
    }
    if (e.kind == RecordedEvent::Other) seen.push_back(e.name);
  }
  // TEXT and XGEOMETRY reach the sink as names without a place; the name tables, properties,
  // XELEMENT and PAD leave no trace.
  const std::vector<std::string> want = {"RECTANGLE 3 1,2", "RECTANGLE 3 7,2", "PATH 3 0,0",
                                         "TRAPEZOID 3 9,0", "TRAPEZOID 3 9,0", "TRAPEZOID 3 9,0",
                                         "CTRAPEZOID 3 9,0", "TEXT", "XGEOMETRY"};
  EXPECT_EQ(seen, want);
}

TEST(OasisReader, StopsWhenTheSinkHasEnough) {
  struct FirstDisc : RecordingSink {
    bool Going() const override { return Of(RecordedEvent::Disc).empty(); }
  };
  Bytes b = Head();
  // 99 is no record type and there is no END, so reading on past the first disc would end in an
  // error.
  b.U(14).Str("C").U(27).B(0x3B).U(1).U(0).U(1).S(0).S(0).U(27).B(0x10).S(1).U(99);  // then garbage
  FirstDisc sink;
  EXPECT_FALSE(WalkBytes(b.s, sink));
  EXPECT_EQ(sink.Of(RecordedEvent::Disc).size(), 1u);
}

TEST(OasisReader, WhatIsNotARegularFileOrIsMissing) {
  test::TempDir dir;
  RecordingSink sink;
  EXPECT_EQ(OasisReader().Walk(dir.Path().string(), sink).code, ErrorCode::ListNotRegular);
  EXPECT_EQ(OasisReader().Walk(dir / "none.oas", sink).code, ErrorCode::CircleListUnreadable);
}

TEST(OasisReader, HostileFilesAreRefusedAtTheirByte) {
  struct Case {
    const char* name;
    std::string bytes;
    long long at;
    const char* phrase;
  };
  std::vector<Case> cases;
  // Takes whole files, where the offset is worked out by hand. Bytes(inCell) copies the common
  // start, so the cases do not grow one another's bytes.
  auto add = [&](const char* name, const Bytes& b, long long at, const char* phrase) {
    cases.push_back({name, b.s, at, phrase});
  };
  const long long head = static_cast<long long>(Head().Size());
  // CELL takes 3 bytes: type 14, length 1, "C". A field that is wrong is named at its own byte,
  // such as cell + 2 for a layer after type and info-byte; a value never given is named at its
  // record's first byte.
  const long long cell = head + 3;  // after CELL "C"
  Bytes inCell = Head();
  inCell.U(14).Str("C");

  add("bad magic", Bytes().Raw("%SEMI-OASIS\n").U(1), 0, "does not begin as an OASIS file");
  add("empty", Bytes(), 0, "does not begin as an OASIS file");
  add("no START", Bytes().Raw(kMagic).U(14).Str("C"), 13, "does not begin with a START record");
  add("no END", inCell, cell, "ends before its END record");
  add("truncated record", Bytes(inCell).U(27).B(0x3B).U(1), cell + 3, "runs past the end of the file");
  add("string past the end", Bytes(Head()).U(14).U(100).Raw("ab"), head + 1, "string longer than the bytes left");
  // Nine bytes carry 63 bits, so the tenth may add only bit 63. Here it holds 2, which is bit 64.
  add("integer over 64 bits", Bytes(Head()).U(13).Raw("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02"), head + 1,
      "integer past 64 bits");
  add("integer of eleven bytes", Bytes(Head()).U(13).Raw("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"),
      head + 1, "integer past 64 bits");
  add("real of an unknown type", Bytes().Raw(kMagic).U(1).Str("1.0").U(8).U(1), 18, "real number of an unknown type");
  add("ratio over zero", Bytes().Raw(kMagic).U(1).Str("1.0").U(4).U(1).U(0), 18, "divides by zero");
  add("reciprocal of zero", Bytes().Raw(kMagic).U(1).Str("1.0").U(3).U(0), 18, "divides by zero");
  add("unit of zero", Bytes().Raw(kMagic).U(1).Str("1.0").U(0).U(0), 18, "unit that is not a positive number");
  add("unknown record type", Bytes(inCell).U(35), cell, "record of an unknown type (35)");
  add("second START", Bytes(Head()).Raw(Head().s.substr(13)), head, "second START");
  add("shape before any CELL", Bytes(Head()).U(27).B(0x3B).U(1).U(0).U(1).S(0).S(0), head, "before any CELL");
  add("CIRCLE with no radius in a new cell",
      Bytes(inCell).U(27).B(0x23).U(1).U(0).U(1).U(14).Str("D").U(27).B(0x03).U(1).U(0), cell + 8,
      "radius no record gave");
  add("shape with no layer", Bytes(inCell).U(27).B(0x20).U(1), cell, "layer or datatype no record gave");
  add("layer past 2^63", Bytes(inCell).U(27).B(0x23).U(1ull << 63).U(0).U(1), cell + 2, "past 2^63");
  add("unnamed cell number", End(Bytes(Head()).U(13).U(5)), head, "names cell 5");
  add("CELLNAMEs with and without numbers", Bytes(Head()).U(3).Str("A").U(4).Str("B").U(7), head + 3,
      "both with and without reference numbers");
  add("PLACEMENT with no cell", Bytes(inCell).U(17).B(0x00), cell, "PLACEMENT whose cell");
  // The first x is the largest 64-bit value and takes ten bytes; 1 + 2 + 3 + 10 + 2 puts the
  // relative step of 1, which would overflow, at cell + 18.
  add("coordinate past the range",
      Bytes(inCell).U(16).U(27).B(0x33).U(1).U(0).U(1).S(0x7FFFFFFFFFFFFFFF).U(27).B(0x10).S(1), cell + 18,
      "past the 64-bit range");
  add("repetition type 0 with none before", Bytes(inCell).U(27).B(0x27).U(1).U(0).U(1).U(0), cell + 5,
      "repeats the last repetition");
  add("repetition of an unknown type", Bytes(inCell).U(27).B(0x27).U(1).U(0).U(1).U(12), cell + 5,
      "repetition of an unknown type");
  add("repetition count past counting",
      Bytes(inCell).U(27).B(0x27).U(1).U(0).U(1).U(2).U(0xFFFFFFFFFFFFFFFF).U(1), cell + 5,
      "more copies than can be counted");
  // The count itself is refused, before the steps are read or room is made for them. The limit of
  // 16777216 is 2^24.
  add("absurd explicit repetition", Bytes(inCell).U(27).B(0x27).U(1).U(0).U(1).U(10).U(1ull << 40).U(0), cell + 5,
      "more than 16777216 copies");
  add("point list of an unknown type", Bytes(inCell).U(21).B(0x23).U(1).U(0).U(6).U(1), cell + 4,
      "point list of an unknown type");
  add("point list of absurd length", Bytes(inCell).U(21).B(0x23).U(1).U(0).U(0).U(1ull << 40).S(1), cell + 4,
      "more than 4194304 points");
  add("polygon with no points", Bytes(inCell).U(21).B(0x03).U(1).U(0), cell, "POLYGON whose points");
  add("CBLOCK of unknown compression", Bytes(inCell).U(34).U(1).U(1).U(1).U(0), cell + 1,
      "compressed in a way this reader does not know");
  add("CBLOCK longer than the file", Bytes(inCell).U(34).U(0).U(10).U(1000).Raw("abc"), cell,
      "CBLOCK longer than what is left of the file");
  add("CBLOCK corrupt", Bytes(inCell).U(34).U(0).U(10).U(4).Raw("\xFF\xFF\xFF\xFF").U(0), cell,
      "corrupt in the CBLOCK at that byte");
  {
    // Three zero bytes inflate without fault and read as PAD records, so the sole fault is the
    // size of 10 given for them.
    const std::string packed = Deflated(std::string(3, '\0'));
    add("CBLOCK shorter than it says", Bytes(inCell).U(34).U(0).U(10).U(packed.size()).Raw(packed), cell,
        "inflates to fewer bytes than it says in the CBLOCK");
    add("CBLOCK whose compressed bytes stop short", Bytes(inCell).U(34).U(0).U(3).U(1).Raw(packed.substr(0, 1)),
        cell, "CBLOCK");
  }
  {
    Bytes cut = inCell;
    // The circle stops after its layer. Inflated bytes have no place of their own in the file, so
    // faults inside a block are named at the CBLOCK record.
    CBlock(cut, Bytes().U(27).B(0x3B).U(1).s);
    add("record running past its CBLOCK", cut, cell, "runs past the end of its data in the CBLOCK");
    Bytes end = inCell;
    CBlock(end, Bytes().U(2).Str("").U(0).s);
    add("END in a CBLOCK", end, cell, "START, END or CBLOCK record in the CBLOCK");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const Error e = WalkBytes(c.bytes, sink);
    ASSERT_EQ(e.code, ErrorCode::LayoutInvalid);
    EXPECT_NE(e.sText.find(c.phrase), std::string::npos) << e.sText;
    EXPECT_EQ(e.n[0], c.at) << e.sText;
    EXPECT_EQ(e.n[1], static_cast<long long>(Error::Where::Byte));
  }
}

}  // namespace
}  // namespace halvex
