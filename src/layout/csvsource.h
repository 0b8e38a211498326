// Layouts as CSV tables, as spreadsheets and numpy write them: a header that
// names the columns x, y and r (or d, a diameter) in any order, each name
// perhaps with a unit ("x_um", "x (mm)", "d[nm]"); fields split by commas,
// semicolons or tabs (the one the header or first line uses most), double
// quotes around a field allowed (a doubled quote inside one stands for a
// quote). Without a header the first three columns are x, y and r, as in the
// text list. Numbers are read the same under every locale: a point, never a
// comma, is the decimal separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "layout/discsource.h"
#include "platform/error.h"

namespace halvex {

// Where a CSV table keeps its discs.
struct CsvColumns {
  char delimiter = ',';
  bool bHeader = false;
  int x = 0, y = 1, size = 2;  // fields from 0
  bool bDiameter = false;      // `size` is a diameter
  // Each column's unit in micrometres; 0 where the header gives none.
  double xUm = 0, yUm = 0, sizeUm = 0;
};

// Micrometres in a unit by its name ("nm", "um", "µm", "mm", "cm", "m",
// "in", "mil", ...); 0 for an empty name, -1 for one not known.
double MicrometresInUnit(std::string_view unit);

// Splits one line into its fields (quotes removed, doubled quotes made
// single); false when a quoted field does not end on the line.
bool SplitCsvLine(std::string_view line, char delimiter, std::vector<std::string>& fields);

// The columns from the table's first line: a header when any of its fields
// is not a number, else three columns as in the text list. An error
// (CsvHeaderInvalid, naming what is wrong) when a header does not name x, y
// and one of r and d, names one twice, or gives a unit this reader does not
// know.
[[nodiscard]] Error CsvColumnsOf(const std::string& path, std::string_view firstLine, CsvColumns& columns);

// The CSV table as a disc source. Values are converted into layout units:
// `layoutUnitUm` micrometres each; a column without a unit in its header
// takes `defaultUnitUm` (0: as written, already in layout units).
class CsvDiscSource final : public DiscSource {
 public:
  CsvDiscSource(std::string path, double layoutUnitUm = 1, double defaultUnitUm = 0)
      : path_(std::move(path)), layoutUnitUm_(layoutUnitUm), defaultUnitUm_(defaultUnitUm) {}
  const std::string& Path() const override { return path_; }
  // A table that is not a regular file (a pipe) is refused (ListNotRegular):
  // it is read twice, for its discs and for its digest.
  [[nodiscard]] Error ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) override;
  // Lines that give no disc (blank, too few fields, a field that is not a
  // finite number, an unterminated quote, a line too long) are counted as
  // skipped, by line number, the header not among them.
  [[nodiscard]] Error ForEachDisc(ListTally& tally,
                                  const std::function<bool(float x, float y, float r)>& visit) const override;

 private:
  std::string path_;
  double layoutUnitUm_, defaultUnitUm_;
};

}  // namespace halvex
