// CSV layouts: the header in its forms (any column order, units, r or d,
// three delimiters, quotes), the table without a header read as the text
// list reads it, units converted into layout units, and every line that
// gives no disc counted by its number.
#include "layout/csvsource.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "platform/sha256.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using test::TempDir;
using test::WriteText;

// Rows with a fault compare only the error code and a fragment of the English message, so their
// zeros for columns and units are fillers. The other rows compare the whole of what they hold.
TEST(CsvColumns, HeadersInEveryFormAndTheirFaults) {
  struct Case {
    const char* line;
    bool header;
    char delimiter;
    // Indexes count from 0 in the order of the file: "Y;X;D" has y in column 0, x in column 1 and
    // the size in column 2.
    int x, y, size;
    bool diameter;
    // Micrometres in one unit of the column: 1000 for mm, 0.001 for nm, 25.4 for mil. 0 says that
    // the header names no unit, which leaves the choice to the caller. The factor of y is not
    // compared here; the u.csv case further down depends on it.
    double xUm, sizeUm;
    const char* fault;  // in the message, or nullptr
  };
  const Case cases[] = {
      {"x,y,r", true, ',', 0, 1, 2, false, 0, 0, nullptr},
      {"Y;X;D", true, ';', 1, 0, 2, true, 0, 0, nullptr},
      {"id\tx_um\ty_um\tdiameter_um\tlayer", true, '\t', 1, 2, 3, true, 1, 1, nullptr},
      {"\"x (mm)\",\"y (mm)\",\"r [nm]\"", true, ',', 0, 1, 2, false, 1000, 0.001, nullptr},
      {" X / um , Y / um , Radius / um ", true, ',', 0, 1, 2, false, 1, 1, nullptr},
      {"x_in,y_in,d_mil", true, ',', 0, 1, 2, true, 25400, 25.4, nullptr},
      {"1.5,2,0.25", false, ',', 0, 1, 2, false, 0, 0, nullptr},
      {"1.5;2;0.25", false, ';', 0, 1, 2, false, 0, 0, nullptr},
      {"x,y,z", true, ',', 0, 0, 0, false, 0, 0, "does not name r or d"},
      {"a,b,c", true, ',', 0, 0, 0, false, 0, 0, "does not name x"},
      {"x,y,r,d", true, ',', 0, 0, 0, false, 0, 0, "names the size (r or d) twice"},
      {"x,x,r", true, ',', 0, 0, 0, false, 0, 0, "names x twice"},
      {"x_furlong,y,r", true, ',', 0, 0, 0, false, 0, 0, "unit this reader does not know"},
      {"\"x,y,r", true, ',', 0, 0, 0, false, 0, 0, "a quoted name does not end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CsvColumns columns;
    const Error e = CsvColumnsOf("t.csv", c.line, columns);
    if (c.fault) {
      ASSERT_EQ(e.code, ErrorCode::CsvHeaderInvalid);
      EXPECT_NE(ErrorText(e, Language::English).find(c.fault), std::string::npos) << ErrorText(e, Language::English);
      continue;
    }
    ASSERT_FALSE(e) << ErrorText(e, Language::English);
    EXPECT_EQ(columns.bHeader, c.header);
    EXPECT_EQ(columns.delimiter, c.delimiter);
    EXPECT_EQ(columns.x, c.x);
    EXPECT_EQ(columns.y, c.y);
    EXPECT_EQ(columns.size, c.size);
    EXPECT_EQ(columns.bDiameter, c.diameter);
    EXPECT_DOUBLE_EQ(columns.xUm, c.xUm);
    EXPECT_DOUBLE_EQ(columns.sizeUm, c.sizeUm);
  }
}

// Inside quotes a delimiter is text and a doubled quote is one quote. Outside them each delimiter
// parts two fields, so ",," gives three empty ones. A quote still open at the end of the line
// makes the split fail.
TEST(CsvColumns, QuotedFieldsKeepTheirDelimitersAndQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;
    bool ends;
  };
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}, true},
      {"\"a,b\",c", {"a,b", "c"}, true},
      {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}, true},
      {",,", {"", "", ""}, true},
      {"\"open,1", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> fields;
    EXPECT_EQ(SplitCsvLine(c.line, ',', fields), c.ends);
    // After a failed split the contents of fields are left open, so a caller must not use them.
    if (c.ends) {
      EXPECT_EQ(fields, c.fields);
    }
  }
}

struct Disc {
  float x, y, r;
  // Exact comparison of floats, without a tolerance: both readers have to round a decimal to the
  // same float.
  bool operator==(const Disc&) const = default;
};

// The error goes out through a parameter because gtest's ASSERT macros work only in functions that
// return void; the caller asserts on it. Discs gathered before an error are still returned. The
// callback answers true each time, so it never asks for an early end.
std::vector<Disc> DiscsOf(const DiscSource& source, ListTally& tally, Error& e) {
  std::vector<Disc> discs;
  e = source.ForEachDisc(tally, [&](float x, float y, float r) {
    discs.push_back({x, y, r});
    return true;
  });
  return discs;
}

TEST(CsvSource, WithoutAHeaderItGivesTheTextListsDiscs) {
  TempDir dir;
  // Two rows of three numbers. 123456.789 and 0.3333333333 have no exact float, so they would show
  // a difference in rounding between the two readers.
  const std::string rows[] = {"1.25", "-3.5e2", "0.1", "123456.789", "7", "0.3333333333"};
  std::string csv, text;
  for (int i = 0; i < 6; i += 3) {
    // The same digits go into both files and only the separators differ, so a mismatch can come
    // only from the reading.
    csv += rows[i] + "," + rows[i + 1] + "," + rows[i + 2] + "\n";
    text += rows[i] + " " + rows[i + 1] + " " + rows[i + 2] + "\n";
  }
  WriteText(dir / "a.csv", csv);
  WriteText(dir / "a.txt", text);
  ListTally a, b;
  Error ea, eb;
  const std::vector<Disc> fromCsv = DiscsOf(CsvDiscSource(dir / "a.csv"), a, ea);
  const std::vector<Disc> fromText = DiscsOf(TextDiscSource(dir / "a.txt"), b, eb);
  ASSERT_FALSE(ea);
  ASSERT_FALSE(eb);
  EXPECT_EQ(fromCsv, fromText);
  EXPECT_EQ(a.nDiscs, 2);
}

TEST(CsvSource, UnitsBecomeLayoutUnitsAndEveryLineWithoutADiscIsCounted) {
  TempDir dir;
  WriteText(dir / "t.csv",
            "\xEF\xBB\xBF"
            "id;Y_mm;X_mm;D_um\n"  // line 1: the header
            "1;0.5;1.5;10\n"        // 2
            "\n"                     // line 3: blank
            "2;abc;1;10\n"          // line 4: not a number
            "3;1\n"                  // line 5: too few fields
            "4;nan;1;10\n"          // line 6: not finite
            "\"5\";\"2,5\";1;10\n"  // line 7: "2,5" is no number here
            "6;-0.25;+2e-1;3\n");   // line 8
  // German writes the decimal point as a comma. A parser that follows the locale would stop at the
  // point of "0.5" and take "2,5" as a number; the results must be the same under both locales.
  // The machine needs de_DE.UTF-8 installed, or the assertion below fails.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(std::setlocale(LC_ALL, locale));
    ListTally tally;
    Error e;
    // Layout units of micrometres: x, y from mm, r half of d in um.
    const std::vector<Disc> discs = DiscsOf(CsvDiscSource(dir / "t.csv", 1), tally, e);
    // Set back before the assertions, since a failing ASSERT leaves the function and later tests
    // in the process would run under the German locale.
    std::setlocale(LC_ALL, "C");
    ASSERT_FALSE(e) << ErrorText(e, Language::English);
    const std::vector<Disc> want = {{1500, 500, 5}, {200, -250, 1.5f}};
    EXPECT_EQ(discs, want);
    EXPECT_EQ(tally.nDiscs, 2);
    EXPECT_EQ(tally.skipped.nCount, 5);
    // The header counts in the numbering but not among the skipped lines, while a blank line
    // counts in both.
    EXPECT_EQ(tally.skipped.firstLines, (std::vector<long long>{3, 4, 5, 6, 7}));
  }
  // Layout units of millimetres; a column without a unit takes --unit's.
  WriteText(dir / "u.csv", "x,y_um,r\n2,500,0.25\n");
  ListTally tally;
  Error e;
  // x without a unit takes 1000 um, so 2 * 1000 / 1000 stays 2; y names um, so 500 / 1000 gives
  // 0.5.
  const std::vector<Disc> discs = DiscsOf(CsvDiscSource(dir / "u.csv", 1000, 1000), tally, e);
  ASSERT_FALSE(e);
  EXPECT_EQ(discs, (std::vector<Disc>{{2, 0.5f, 0.25f}}));
}

TEST(CsvSource, ReadAllHoldsTheDiscsTheDigestAndTheLimit) {
  TempDir dir;
  std::string csv = "x,y,r\n";
  for (int i = 0; i < 100; ++i) csv += std::to_string(i) + "," + std::to_string(-i) + ",1\n";
  csv += "oops\n";
  WriteText(dir / "t.csv", csv);
  CsvDiscSource source(dir / "t.csv");
  std::shared_ptr<const DiscList> list;
  ASSERT_FALSE(source.ReadAll(list, {}));
  ASSERT_EQ(list->Size(), 100u);
  EXPECT_EQ(list->x[99], 99);
  EXPECT_EQ(list->y[99], -99);
  EXPECT_EQ(list->skipped.nCount, 1);
  EXPECT_EQ(list->skipped.firstLines, (std::vector<long long>{102}));
  Sha256Digest digest{};
  long long bytes = 0;
  // Hashed apart from the parse, over the whole file: the header and the skipped line belong to
  // the list's digest and byte count too.
  ASSERT_FALSE(Sha256OfFile(dir / "t.csv", ErrorCode::CircleListUnreadable, digest, bytes));
  EXPECT_EQ(list->sha256, digest);
  EXPECT_EQ(list->nBytes, static_cast<long long>(csv.size()));

  ParseLimits limits;
  // 50 is below the 100 discs of the file. The list is refused as a whole and the pointer stays
  // null, rather than holding the first 50.
  limits.nMaxDiscs = 50;
  std::shared_ptr<const DiscList> none;
  EXPECT_EQ(source.ReadAll(none, limits).code, ErrorCode::CircleListTooLarge);
  EXPECT_FALSE(none);

  WriteText(dir / "bad.csv", "a,b,c\n1,2,3\n");
  EXPECT_EQ(CsvDiscSource(dir / "bad.csv").ReadAll(none, {}).code, ErrorCode::CsvHeaderInvalid);
  EXPECT_EQ(CsvDiscSource(dir / "missing.csv").ReadAll(none, {}).code, ErrorCode::CircleListUnreadable);
}

}  // namespace
}  // namespace halvex
