// Excellon drill files: the same three holes written in every way the
// format allows (millimetres or inches, leading or trailing zeros kept,
// with or without decimal points, absolute or incremental), digit formats,
// tool tables, repeat codes, slots and routed paths reported as shapes, the
// unit changed mid-file, the program's end, and hostile files refused with
// their line.
#include "layout/excellon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/recordingsink.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using testing::RecordedEvent;
using testing::RecordingSink;
using test::TempDir;
using test::WriteText;

// Walks the text the way a real file is walked: it goes into a fresh temporary directory as
// board.drl and the reader gets the path. The directory object lives until the return, so the file
// is there for the whole walk. The hostile cases compare the end of the error's path with this
// file name, so the two must change together.
Error WalkText(const std::string& text, RecordingSink& sink) {
  TempDir dir;
  const std::string path = dir / "board.drl";
  WriteText(path, text);
  return ExcellonReader().Walk(path, sink);
}

// Positions and radius in micrometres, by the unit the sink was told.
struct DiscUm {
  double x, y, r;
};

// Replays the events in order and scales each disc by the last unit told before it, so files in
// inches and in millimetres can share one list of expected holes: x = 0.5 under a unit of 25400
// becomes 12700. The unit starts at 0, so a disc sent ahead of any unit collapses to zeros and
// fails the comparison. A repeated disc would count once, at its first copy.
std::vector<DiscUm> DiscsUm(const RecordingSink& sink) {
  double unit = 0;
  std::vector<DiscUm> out;
  for (const RecordedEvent& e : sink.events) {
    if (e.kind == RecordedEvent::Unit) unit = e.value;
    if (e.kind == RecordedEvent::Disc) out.push_back({e.at.x * unit, e.at.y * unit, e.value * unit});
  }
  return out;
}

// The holes (12.7 mm, 25.4 mm), (-6.35 mm, 3.175 mm) and (-6.35 mm, -1.27 mm)
// (0.5 in, 1 in; -0.25 in, 0.125 in; -0.25 in, -0.05 in) with a 0.254 mm
// (0.01 in) drill. The third hole keeps the second's X: absolute files leave
// it out, and incremental ones move by nothing along it.
TEST(ExcellonModes, EveryWayOfWritingTheSameHoles) {
  struct Case {
    const char* name;
    const char* text;
    // Micrometres in one unit of the file: 25400 for an inch, 1000 for a millimetre.
    double unitUm;
  };
  // With LZ the missing digits are filled in on the right: X005 in 2.4 is 00.5000, half an inch,
  // and X0127 in 3.3 is 012.700 mm. With TZ the last digits are the decimals: X5000 is 0.5000. A
  // sign is not counted as a digit. Incremental files give moves: 0.5 - 0.75 = -0.25 for the
  // second hole's X, and 0.125 - 0.175 = -0.05 for the third's Y. The inch cases turn this on with
  // G91 in the body, the metric ones with ICI,ON in the header.
  const Case cases[] = {
      {"inch LZ absolute", "M48\nINCH,LZ\nT1C0.0100\n%\nT1\nX005Y01\nX-0025Y00125\nY-0005\nM30\n", 25400},
      {"inch TZ absolute", "M48\nINCH,TZ\nT1C0.0100\n%\nT1\nX5000Y10000\nX-2500Y1250\nY-500\nM30\n", 25400},
      {"inch LZ absolute points", "M48\nINCH,LZ\nT1C0.0100\n%\nT1\nX0.5Y1.0\nX-0.25Y0.125\nY-0.05\nM30\n", 25400},
      {"inch TZ absolute points", "M48\nINCH,TZ\nT1C.01\n%\nT1\nX.5Y1.\nX-.25Y+.125\nY-.05\nM30\n", 25400},
      {"inch LZ incremental", "M48\nINCH,LZ\nT1C0.0100\n%\nG91\nT1\nX005Y01\nX-0075Y-00875\nY-00175\nM30\n", 25400},
      {"inch TZ incremental", "M48\nINCH,TZ\nT1C0.0100\n%\nG91\nT1\nX5000Y10000\nX-7500Y-8750\nY-1750\nM30\n",
       25400},
      {"inch LZ incremental points", "M48\nINCH,LZ\nT1C0.0100\n%\nG91\nT1\nX0.5Y1.0\nX-0.75Y-0.875\nY-0.175\n",
       25400},
      {"inch TZ incremental points", "M48\nINCH,TZ\nT1C0.0100\n%\nG91\nT1\nX0.5Y1.\nX-.75Y-0.875\nY-0.175\n",
       25400},
      {"metric LZ absolute", "M48\nMETRIC,LZ\nT1C0.254\n%\nT1\nX0127Y0254\nX-00635Y003175\nY-00127\nM30\n", 1000},
      {"metric TZ absolute", "M48\nMETRIC,TZ\nT1C0.254\n%\nT1\nX12700Y25400\nX-6350Y3175\nY-1270\nM30\n", 1000},
      {"metric LZ absolute points", "M48\nMETRIC,LZ\nT1C0.254\n%\nT1\nX12.7Y25.4\nX-6.35Y3.175\nY-1.27\nM30\n",
       1000},
      {"metric TZ absolute points", "M48\nMETRIC,TZ\nT1C0.254\n%\nT1\nX12.7Y25.4\nX-6.35Y3.175\nY-1.27\nM30\n",
       1000},
      {"metric LZ incremental",
       "M48\nMETRIC,LZ\nICI,ON\nT1C0.254\n%\nT1\nX0127Y0254\nX-01905Y-022225\nY-004445\nM30\n", 1000},
      {"metric TZ incremental",
       "M48\nMETRIC,TZ\nICI,ON\nT1C0.254\n%\nT1\nX12700Y25400\nX-19050Y-22225\nY-4445\nM30\n", 1000},
      {"metric LZ incremental points",
       "M48\nMETRIC,LZ\nICI,ON\nT1C0.254\n%\nT1\nX12.7Y25.4\nX-19.05Y-22.225\nY-4.445\nM30\n", 1000},
      {"metric TZ incremental points",
       "M48\nMETRIC,TZ\nICI,ON\nT1C0.254\n%\nT1\nX12.7Y25.4\nX-19.05Y-22.225\nY-4.445\nM30\n", 1000},
  };
  // The radius is half the drill's diameter: 0.254 mm and 0.01 in are both 254 micrometres across,
  // hence 127.
  const DiscUm want[] = {{12700, 25400, 127}, {-6350, 3175, 127}, {-6350, -1270, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const Error e = WalkText(c.text, sink);
    // An error converts to true, so a refusal stops the test here and prints the reader's message
    // and line.
    ASSERT_FALSE(e) << e.sText << " at line " << e.n[0];
    ASSERT_FALSE(sink.events.empty());
    // The unit has to be the very first event, since a sink needs it to make sense of the
    // coordinates that follow.
    EXPECT_EQ(sink.events[0].kind, RecordedEvent::Unit);
    EXPECT_EQ(sink.events[0].value, c.unitUm);
    const std::vector<DiscUm> got = DiscsUm(sink);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Not an exact comparison: values such as 0.175 have no exact binary form, and the
      // incremental cases add them up before scaling.
      EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << "hole " << i;
      EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << "hole " << i;
      EXPECT_NEAR(got[i].r, want[i].r, 1e-9) << "hole " << i;
    }
  }
}

// How a number without a decimal point reads under each header, and the
// defaults where the header says nothing.
TEST(ExcellonModes, DigitFormatsAndDefaults) {
  struct Case {
    const char* header;  // lines between M48 and %, or nullptr for no header
    const char* hit;
    // The expected x stays in the file's own unit here, not in micrometres.
    double unitUm, x;
  };
  // The options after the unit may come in either order: 00.000 after TZ reads 1500 as 1.500, and
  // before LZ it pads 015 to 01.500. The FILE_FORMAT line stands in a comment, yet it counts: 2:5
  // makes 0085331 read 00.85331, where the default 2.4 would have no room for seven digits.
  const Case cases[] = {
      {"INCH\n", "X15Y0", 25400, 0.0015},                  // TZ, 2.4
      {"METRIC\n", "X15Y0", 1000, 0.015},                  // TZ, 3.3
      {"M71\nFMAT,1\n", "X15Y0", 1000, 0.015},             // the same under format 1
      {"METRIC,LZ,0000.00\n", "X0123Y0", 1000, 123},      // padded to 0123.00
      {"INCH,TZ,00.000\n", "X1500Y0", 25400, 1.5},
      {"INCH,00.000,LZ\n", "X015Y0", 25400, 1.5},
      {"INCH,LZ\n;FILE_FORMAT=2:5\n", "X0085331Y0", 25400, 0.85331},
      {"INCH,LZ\n", "X1Y0", 25400, 10},                    // 1 padded to 10.0000
      {"METRIC,LZ\n", "X-5Y0", 1000, -500},
      {"METRIC,TZ\n", "X+05Y0", 1000, 0.005},
      {"INCH,TZ\n", "X123456789Y0", 25400, 12345.6789},  // more integer digits than 2: still the last 4
      {"METRIC,LZ\n", "X1.5Y0", 1000, 1.5},               // a point: as written
      {nullptr, "X1.25Y0", 25400, 1.25},                  // no header: inches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header ? c.header : "(no header)") + c.hit);
    // Without a header there is neither M48 nor %, and the tool's definition is simply the first
    // line. The diameter of 0.1 is in whatever unit applies and is not checked.
    const std::string text = (c.header ? std::string("M48\n") + c.header + "T1C0.1\n%\n" : std::string("T1C0.1\n")) +
                             "T1\n" + c.hit + "\n";
    RecordingSink sink;
    const Error e = WalkText(text, sink);
    ASSERT_FALSE(e) << e.sText << " at line " << e.n[0];
    // One unit event even where the header names both a unit and a format.
    ASSERT_EQ(sink.Of(RecordedEvent::Unit).size(), 1u);
    EXPECT_EQ(sink.Of(RecordedEvent::Unit)[0]->value, c.unitUm);
    const auto discs = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(discs.size(), 1u);
    // Allows for the last bits of rounding, as in 15 read as 0.0015, while the zero below must be
    // exact.
    EXPECT_DOUBLE_EQ(discs[0]->at.x, c.x);
    EXPECT_EQ(discs[0]->at.y, 0);
  }
}

// A coordinate left out keeps its last value, across tool changes too: X3.0 alone is drilled at
// (3, 2), then Y4.0 alone at (3, 4). Leading zeros in a tool's number do not matter, so T02 in the
// header and T2 in the body are one tool, reported as layer T2. The other words around T3's
// diameter must not disturb it, and T4's definition in the body also chooses the tool, since the
// next hole uses it.
TEST(ExcellonTools, SeveralToolsEachItsLayerAndDiameter) {
  const std::string text =
      "M48\n"
      "; a comment\n"
      "METRIC,TZ\n"
      "VER,1\n"
      "T1C0.500\n"
      "T02C1.000\n"
      "T3F200S65C0.800B1H2Z-0.1\n"
      "%\n"
      "T2\n"
      "X1.0Y2.0\n"
      "T01\n"
      "X3.0\n"
      "T3\n"
      "Y4.0 ; trailing comment\n"
      "T4C0.3F100\n"  // a tool given in the body
      "X5.0Y5.0\n"
      "M30\n";
  RecordingSink sink;
  const Error e = WalkText(text, sink);
  ASSERT_FALSE(e) << e.sText << " at line " << e.n[0];
  // Guards the indexing below, which would read past the end of a shorter list.
  ASSERT_GE(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[0].kind, RecordedEvent::Unit);
  EXPECT_EQ(sink.events[0].value, 1000);
  // A drill file has no cells of its own, so the reader names a single one, first as the top cell
  // and then as the cell begun, ahead of the holes.
  EXPECT_EQ(sink.events[1].kind, RecordedEvent::TopCell);
  EXPECT_EQ(sink.events[1].name, "<drill>");
  EXPECT_EQ(sink.events[2].kind, RecordedEvent::BeginCell);
  EXPECT_EQ(sink.events[2].name, "<drill>");
  struct Want {
    const char* layer;
    long long number;
    double x, y, r;
  };
  // In the order drilled, not the order defined. The radius is half the diameter: T3's 0.800 gives
  // 0.4.
  const Want want[] = {{"T2", 2, 1, 2, 0.5}, {"T1", 1, 3, 2, 0.25}, {"T3", 3, 3, 4, 0.4}, {"T4", 4, 5, 5, 0.15}};
  const auto discs = sink.Of(RecordedEvent::Disc);
  ASSERT_EQ(discs.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(discs[i]->layerName, want[i].layer);
    EXPECT_EQ(discs[i]->layer, want[i].number);
    EXPECT_EQ(discs[i]->at.x, want[i].x);
    EXPECT_EQ(discs[i]->at.y, want[i].y);
    EXPECT_DOUBLE_EQ(discs[i]->value, want[i].r);
    EXPECT_FALSE(discs[i]->bRepeated);
  }
}

// R<n> drills the hole before n more times: one disc, then one repeated
// disc from the first copy, and drilling goes on from the last copy.
TEST(ExcellonRepeats, OneRepeatedDiscFromTheFirstCopy) {
  // The offsets in an R line are steps in both modes, so the expected discs are the same. Only the
  // last hole is written differently: X3.0 as a position, or X0.5 as a move from 2.5. R0X9.0 must
  // leave the position alone, or the incremental run would end elsewhere.
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "absolute");
    const std::string text = std::string("M48\nINCH\nT1C0.02\n%\n") + (incremental ? "G91\n" : "") +
                             "T1\nX1.0Y1.0\nR3X0.5\nR2Y-0.25\nR0X9.0\n" + (incremental ? "X0.5\n" : "X3.0\n") +
                             "M30\n";
    RecordingSink sink;
    const Error e = WalkText(text, sink);
    ASSERT_FALSE(e) << e.sText << " at line " << e.n[0];
    const auto discs = sink.Of(RecordedEvent::Disc);
    // Single hole, row of three, row of two, single hole.
    ASSERT_EQ(discs.size(), 4u);
    EXPECT_FALSE(discs[0]->bRepeated);
    EXPECT_EQ(discs[0]->at.x, 1);
    EXPECT_EQ(discs[0]->at.y, 1);
    // (1.5, 1), (2, 1), (2.5, 1)
    ASSERT_TRUE(discs[1]->bRepeated);
    // The first copy, one step on from the hole at x = 1, which has already been sent as its own
    // disc.
    EXPECT_EQ(discs[1]->at.x, 1.5);
    EXPECT_EQ(discs[1]->at.y, 1);
    // Three copies along the step a and one row, so the hole drilled before is not counted again.
    EXPECT_EQ(discs[1]->repetition.n, 3);
    EXPECT_EQ(discs[1]->repetition.m, 1);
    EXPECT_EQ(discs[1]->repetition.a.x, 0.5);
    EXPECT_EQ(discs[1]->repetition.a.y, 0);
    EXPECT_DOUBLE_EQ(discs[1]->value, 0.01);
    // (2.5, 0.75), (2.5, 0.5)
    ASSERT_TRUE(discs[2]->bRepeated);
    EXPECT_EQ(discs[2]->at.x, 2.5);
    EXPECT_EQ(discs[2]->at.y, 0.75);
    EXPECT_EQ(discs[2]->repetition.n, 2);
    // An axis missing from the R line has a step of 0; the earlier 0.5 is not carried over.
    EXPECT_EQ(discs[2]->repetition.a.x, 0);
    EXPECT_EQ(discs[2]->repetition.a.y, -0.25);
    // R0 drills nothing; the next hole goes on from the last copy.
    EXPECT_FALSE(discs[3]->bRepeated);
    EXPECT_EQ(discs[3]->at.x, 3);
    EXPECT_EQ(discs[3]->at.y, 0.5);
  }
}

TEST(ExcellonShapes, SlotsRoutesAndCannedCyclesAreReportedNotDrawn) {
  // Decimal points throughout, so the digit format plays no part. M25, M01 and M08 must pass
  // without an event of their own.
  const std::string text =
      "M48\n"
      "METRIC\n"
      "T1C1.0\n"
      "T2C2.0\n"
      "%\n"
      "T1\n"
      "X1.0Y1.0G85X5.0Y1.0\n"  // slot from (1, 1) to (5, 1)
      "T2\n"
      "G00X10.0Y10.0\n"        // positioning: nothing
      "M15\n"                  // a path from (10, 10)
      "G01X20.0Y10.0\n"
      "Y20.0\n"
      "G02X25.0Y25.0A5.0\n"
      "M16\n"
      "G00X30.0Y30.0\n"
      "G01X40.0Y30.0\n"        // a path without M15, from (30, 30)
      "M17\n"
      "G05\n"
      "X2.0Y2.0\n"             // a hole again
      "M97,ABC\n"              // text drilled at (2, 2)
      "G84X5.0Y5.0\n"          // a canned cycle
      "M25\n"
      "X3.0Y3.0\n"
      "M01\n"
      "M02X10.0Y0\n"           // the pattern again, 10 mm on
      "M08\n"
      "M30\n";
  RecordingSink sink;
  const Error e = WalkText(text, sink);
  ASSERT_FALSE(e) << e.sText << " at line " << e.n[0];
  struct Want {
    RecordedEvent::Kind kind;
    const char* name;  // the shape's kind
    const char* layer;
    double x, y;
  };
  // A route is one shape placed at its start, however many lines and arcs follow: the first runs
  // on to (25, 25) but is expected at (10, 10). The text takes the position of the hole before it,
  // while G84 is named by its code and placed at its own coordinates. The pattern is placed at the
  // last hole, (3, 3), not at its offset of 10.
  const Want want[] = {
      {RecordedEvent::Shape, "slot", "T1", 1, 1},     {RecordedEvent::Shape, "route", "T2", 10, 10},
      {RecordedEvent::Shape, "route", "T2", 30, 30},  {RecordedEvent::Disc, "", "T2", 2, 2},
      {RecordedEvent::Shape, "text", "T2", 2, 2},     {RecordedEvent::Shape, "G84", "T2", 5, 5},
      {RecordedEvent::Disc, "", "T2", 3, 3},          {RecordedEvent::Shape, "pattern", "T2", 3, 3},
  };
  // Pointers into the sink's own list, valid because the walk is over and nothing is added any
  // more. Holes and shapes share one list so that their order against each other is checked too.
  std::vector<const RecordedEvent*> drawn;
  for (const RecordedEvent& ev : sink.events) {
    if (ev.kind == RecordedEvent::Shape || ev.kind == RecordedEvent::Disc) drawn.push_back(&ev);
  }
  ASSERT_EQ(drawn.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drawn[i]->kind, want[i].kind);
    // The name column is empty for holes and is not compared.
    if (want[i].kind == RecordedEvent::Shape) {
      EXPECT_EQ(drawn[i]->name, want[i].name);
    }
    EXPECT_EQ(drawn[i]->layerName, want[i].layer);
    EXPECT_EQ(drawn[i]->at.x, want[i].x);
    EXPECT_EQ(drawn[i]->at.y, want[i].y);
  }
}

// The sink is told the unit in effect at the first shape; what the file
// gives in the other unit later is converted into it.
TEST(ExcellonUnits, SwitchedMidFileAndConverted) {
  struct Case {
    const char* name;
    const char* text;
    double unitUm;
    std::vector<DiscUm> discs;  // in the told unit
  };
  // Positions and diameters are both converted, and an axis left out keeps its place across the
  // switch. In the first case Y1.0 in inches is 25.4 mm and still holds after M71, and T2's 0.01
  // in gives a radius of 0.127 mm. In the last, 5000 reads 0.5000 in before M71 and 5.000 mm after
  // it, which is 5 / 25.4 in.
  const Case cases[] = {
      {"metric, then inches, then metric",
       "M48\nMETRIC\nT1C0.254\n%\nT1\nX25.4Y0\nM72\nX2.0Y1.0\nT2C0.01\nX0\nM71\nX1.0\nM30\n",
       1000,
       {{25.4, 0, 0.127}, {50.8, 25.4, 0.127}, {0, 25.4, 0.127}, {1, 25.4, 0.127}}},
      {"inches in the header, millimetres by the first hole", "M48\nINCH\nT1C0.01\n%\nM71\nT1\nX25.4Y12.7\nM30\n",
       1000,
       {{25.4, 12.7, 0.127}}},
      {"no unit anywhere: inches", "T1C0.01\nT1\nX1Y2.5\n", 25400, {{0.0001, 2.5, 0.005}}},
      {"inches from the header; after M71 numbers in 3.3, converted",
       "M48\nM72\nT1C0.01\n%\nT1\nX5000Y0\nM71\nX5000Y0\n",
       25400,
       {{0.5, 0, 0.005}, {5.0 / 25.4, 0, 0.005}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const Error e = WalkText(c.text, sink);
    ASSERT_FALSE(e) << e.sText << " at line " << e.n[0];
    const auto units = sink.Of(RecordedEvent::Unit);
    // However often the file switches, the sink hears of one unit, so it never has to rescale what
    // it already holds.
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0]->value, c.unitUm);
    const auto discs = sink.Of(RecordedEvent::Disc);
    ASSERT_EQ(discs.size(), c.discs.size());
    for (std::size_t i = 0; i < discs.size(); ++i) {
      SCOPED_TRACE(i);
      // The factor 25.4 has no exact binary form, so converted values may differ in their last
      // bits.
      EXPECT_NEAR(discs[i]->at.x, c.discs[i].x, 1e-12);
      EXPECT_NEAR(discs[i]->at.y, c.discs[i].y, 1e-12);
      EXPECT_NEAR(discs[i]->value, c.discs[i].r, 1e-12);
    }
  }
}

TEST(ExcellonWalk, EndsAtTheProgramsEndOrWhenTheSinkHasEnough) {
  {
    // Nothing after M30 is read, not even what could not be.
    RecordingSink sink;
    // The @@@ would be refused as beginning no word if it were read, so the lack of an error shows
    // that the walk stopped at M30.
    const Error e = WalkText("T1C0.1\nT1\nX1.0Y1.0\nM30\n@@@\nX2.0\n", sink);
    ASSERT_FALSE(e) << e.sText;
    EXPECT_EQ(sink.Of(RecordedEvent::Disc).size(), 1u);
  }
  {
    // Going turns false as soon as one disc is recorded. The walk must ask between holes and then
    // end without an error; otherwise the other two holes would arrive as well.
    struct FirstOnly : RecordingSink {
      bool Going() const override { return Of(RecordedEvent::Disc).empty(); }
    } sink;
    const Error e = WalkText("T1C0.1\nT1\nX1.0Y1.0\nX2.0\nX3.0\n", sink);
    ASSERT_FALSE(e) << e.sText;
    EXPECT_EQ(sink.Of(RecordedEvent::Disc).size(), 1u);
  }
  {
    // An empty file is an empty cell, in inches.
    RecordingSink sink;
    const Error e = WalkText("", sink);
    ASSERT_FALSE(e) << e.sText;
    // Unit, top cell and begun cell are sent even when there is nothing to drill.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].value, 25400);
    EXPECT_EQ(sink.events[2].kind, RecordedEvent::BeginCell);
  }
  {
    // Lines end at LF, CR LF or CR alone, and the last needs no end.
    for (const char* text :
         {"T1C0.1\nT1\nX1.0\nX2.0", "T1C0.1\r\nT1\r\nX1.0\r\n\r\nX2.0\r\n", "T1C0.1\rT1\rX1.0\rX2.0\r"}) {
      RecordingSink sink;
      const Error e = WalkText(text, sink);
      ASSERT_FALSE(e) << e.sText;
      EXPECT_EQ(sink.Of(RecordedEvent::Disc).size(), 2u);
    }
  }
}

// Each text must be refused with the right kind of error, a telling phrase and the line of the
// fault. Some cases stop just past a limit, so changing a limit or a message in the reader means
// changing its case here.
TEST(ExcellonHostile, RefusedWithTheLine) {
  struct Case {
    // A std::string and not a plain pointer, because one text ends in a zero byte, which a C
    // string would drop; that case gives its length of 9 outright.
    std::string text;
    long long line;
    const char* phrase;
  };
  // Quoted words are made fit to print: a long one is cut and ends in "...", and a control byte
  // shows as '?'. Digit limits follow the format: seven digits overflow 2.4, which holds six, and
  // five overflow 2.2. TZ lets extra integer digits through, as the nine digits accepted in the
  // format test show, but not nineteen.
  const Case cases[] = {
      {"M48\nINCH\n%\nX1.0Y1.0\n", 4, "drills a hole before it chooses a tool"},
      {"T1C0.1\nT0\nX1.0Y1.0\n", 3, "with tool T0, which puts the tool away"},
      {"M48\nT1C0.1\n%\nT2\nX1.0\n", 5, "with tool T2, whose diameter it never gives"},
      {"T1C0.1\nT1\nX1.2.3\n", 3, "coordinate that is not a number (\"X1.2.3\")"},
      {"T1C0.1\nT1\nX--1\n", 3, "coordinate that is not a number"},
      {"T1C0.1\nT1\nX1." + std::string(50, '0') + "\n", 3, "not a number (\"X1.00000000000000000000000000000...\")"},
      {"M48\nINCH,\x01\n", 2, "option this reader does not know (\"INCH,?\")"},
      {"T1C0.1\r\nT1\r\nX1.0\r\n\r\nX\r\n", 5, "coordinate that is not a number (\"X\")"},
      {"T1C0.1\rT1\rX1.0\r\rX+\r", 5, "coordinate that is not a number"},
      {"T1C0.1\nT1\nX1#2\n", 3, "character that begins no word ('#')"},
      {std::string("T1C0.1\nX\0", 9), 2, "character that begins no word (byte 0)"},
      {"T1C0.1\nT1\nX1\nR1000000001X1\n", 4, "repeats a hole more than 1000000000 times"},
      {"T1C0.1\nT1\nX1\nR99999999999X1\n", 4, "repeat count that is not a whole number"},
      {"T1C0.1\nT1\nR2X1\n", 3, "repeats a hole before it drills one"},
      {"T1C0.1\n" + std::string(5000, '1') + "\n", 2, "line longer than 4096 characters"},
      {"INCH,LZ\nT1C0.1\nT1\nX1234567\n", 4, "more digits than its format (2.4) holds"},
      {"METRIC,LZ,00.00\nT1C0.1\nT1\nX12345\n", 4, "more digits than its format (2.2) holds"},
      {"T1C0.1\nT1\nX1234567890123456789\n", 3, "more digits than its format"},
      {"M48\nT12345C0.1\n", 2, "tool number past 9999"},
      {"T1.5\n", 1, "tool number that is not a whole number"},
      {"T1C-0.1\n", 1, "gives tool T1 a negative diameter"},
      {"M48\nT1C\n", 2, "tool diameter that is not a number (\"C\")"},
      {"C0.5\n", 1, "gives a diameter without a tool"},
      {"T1C0.1\nT1\nQ5\n", 3, "word this reader does not know (\"Q5\")"},
      {"M48\nMETRIC,XZ\n", 2, "unit line with an option this reader does not know"},
      {"M48\nMETRIC,0000000000.0\n", 2, "digit format of more than 9 digits"},
      {"M48\nFMAT,3\n", 2, "format other than FMAT,1 and FMAT,2"},
      {"G1234\n", 1, "code that is not a number (\"G1234\")"},
      {"M\n", 1, "code that is not a number (\"M\")"},
      {"G00X1\nG01X2\n", 2, "routes a path before it chooses a tool"},
      {"X1G85X2\n", 1, "cuts a slot before it chooses a tool"},
      {"T1C0.1\nT1\nG02X1A.5.5\n", 3, "arc word that is not a number"},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters, so the case with a line of 5000 digits does not flood a failure's
    // output.
    SCOPED_TRACE(c.text.substr(0, 80));
    RecordingSink sink;
    const Error e = WalkText(c.text, sink);
    ASSERT_EQ(e.code, ErrorCode::LayoutInvalid);
    // Only part of the message is compared, so the wording around the phrase can change freely.
    EXPECT_NE(e.sText.find(c.phrase), std::string::npos) << e.sText;
    EXPECT_EQ(e.n[0], c.line) << e.sText;
    // The second number says what the first one counts, here lines of the file.
    EXPECT_EQ(e.n[1], static_cast<long long>(Error::Where::Line));
    // Nine characters is the length of board.drl; the directory before it differs from run to run.
    EXPECT_EQ(e.sPath.substr(e.sPath.size() - 9), "board.drl");
  }
}

// One sink serves all three refusals, so the check for no events at the end covers each of them: a
// path must be turned down before anything is sent.
TEST(ExcellonHostile, FilesThatCannotBeWalked) {
  TempDir dir;
  RecordingSink sink;
  const Error missing = ExcellonReader().Walk(dir / "none.drl", sink);
  EXPECT_EQ(missing.code, ErrorCode::CircleListUnreadable);
  // The system's own reason is kept beside the code, so a missing file can be told from one that
  // may not be read.
  EXPECT_EQ(missing.nErrno, ENOENT);
  EXPECT_EQ(ExcellonReader().Walk(dir.Path().string(), sink).code, ErrorCode::ListNotRegular);
  const std::string fifo = dir / "pipe.drl";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. The reader
  // has to find out that it is no regular file without getting stuck, or the test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ExcellonReader().Walk(fifo, sink).code, ErrorCode::ListNotRegular);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_FALSE(ExcellonReader().OnGrid());
}

}  // namespace
}  // namespace halvex
