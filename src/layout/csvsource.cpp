/*
 * Turns the lines of a CSV table into discs in layout units. The first line that is neither blank
 * nor too long fixes the delimiter, the columns and their units for the whole pass, so it has to
 * be examined before any row can be converted. Each later line is split, its three fields are
 * scaled by factors worked out once, and the disc goes to the visitor, while a line that gives
 * none is tallied and passed over. A bad header, by contrast, ends the pass with an error. Nothing
 * is kept between passes.
 */
#include "layout/csvsource.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/fileio.h"
#include "platform/textfile.h"

namespace halvex {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A whole field as a finite number: optional sign, then what from_chars
// reads, then nothing but blanks. As a float, it is the float nearest the
// decimal, as the text list reads it (not the double's nearest float).
template <typename T>
bool NumberOf(std::string_view field, T& value) {
  field = Trim(field);
  // from_chars accepts a minus sign but no leading plus, so the plus is taken off here.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return false;
  const char* end = field.data() + field.size();
  const auto result = fast_float::from_chars(field.data(), end, value);
  // Stopping short of the end refuses "1.5mm", and the finite test refuses "nan" and "inf", which
  // from_chars reads without an error.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// The delimiter the line uses most outside quotes; a comma when it uses none.
char DelimiterOf(std::string_view line) {
  long long counts[3] = {};
  const char kinds[3] = {',', ';', '\t'};
  bool quoted = false;
  for (const char c : line) {
    // A doubled quote flips this twice, so it leaves the state as it was.
    if (c == '"') quoted = !quoted;
    for (int k = 0; k < 3 && !quoted; ++k) counts[k] += c == kinds[k];
  }
  // max_element gives the first of equal counts, so a tie goes to the comma, then the semicolon.
  // "x;y;r" counts {0, 2, 0} and gives the semicolon.
  const int most = static_cast<int>(std::max_element(counts, counts + 3) - counts);
  return counts[most] > 0 ? kinds[most] : ',';
}

}  // namespace

double MicrometresInUnit(std::string_view unit) {
  struct Known {
    std::string_view name;
    double um;
  };
  static constexpr Known kUnits[] = {{"nm", 1e-3}, {"um", 1},   {"\xC2\xB5m", 1}, {"micron", 1}, {"microns", 1},
                                     {"mm", 1e3},  {"cm", 1e4}, {"m", 1e6},       {"in", 25400}, {"inch", 25400},
                                     {"mil", 25.4}};
  if (unit.empty()) return 0;
  for (const Known& k : kUnits) {
    if (unit == k.name) return k.um;
  }
  // Negative, so that NameAndUnit can tell an unknown unit from an absent one, which is 0 and
  // allowed.
  return -1;
}

namespace {

// A header field split into its name and its unit: "x_um", "x (mm)",
// "d[nm]", "r/um", "x um". Lower case; false when the unit is not known.
bool NameAndUnit(std::string_view field, std::string& name, double& um) {
  std::string text;
  // Only ASCII letters are changed; the two UTF-8 bytes of the micro sign pass through and still
  // match the table of units.
  for (const char c : Trim(field)) text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The name is the leading run of letters, and what follows, less its separators, is the unit:
  // "d[nm]" gives "d" and "nm", "x" gives "x" and an empty unit.
  std::size_t split = 0;
  while (split < text.size() && text[split] >= 'a' && text[split] <= 'z') ++split;
  name = text.substr(0, split);
  std::string unit;
  for (const char c : text.substr(split)) {
    if (c != '_' && c != ' ' && c != '(' && c != ')' && c != '[' && c != ']' && c != '/') unit += c;
  }
  um = MicrometresInUnit(unit);
  return um >= 0;
}

}  // namespace

bool SplitCsvLine(std::string_view line, char delimiter, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && Trim(field).empty() && !wasQuoted) {
      // Blanks before an opening quote are dropped. A quote after other text, or after the field's
      // quoted part has closed, is kept as an ordinary character.
      field.clear();
      quoted = wasQuoted = true;
    } else if (c == delimiter) {
      fields.push_back(std::move(field));
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  // The text after the last delimiter is a field even when empty: "1,2," has three, and an empty
  // line has one.
  fields.push_back(std::move(field));
  return !quoted;
}

Error CsvColumnsOf(const std::string& path, std::string_view firstLine, CsvColumns& columns) {
  columns = CsvColumns{};
  columns.delimiter = DelimiterOf(firstLine);
  std::vector<std::string> fields;
  auto invalid = [&path](std::string what) { return Error::CsvHeaderInvalid(path, std::move(what)); };
  if (!SplitCsvLine(firstLine, columns.delimiter, fields)) return invalid("a quoted name does not end");
  double number = 0;
  if (std::all_of(fields.begin(), fields.end(), [&](const std::string& f) { return NumberOf(f, number); })) {
    return {};  // no header: x, y, r
  }
  columns.bHeader = true;
  int x = -1, y = -1, size = -1;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    std::string name;
    double um = 0;
    if (!NameAndUnit(fields[static_cast<std::size_t>(i)], name, um)) {
      return invalid("column \"" + fields[static_cast<std::size_t>(i)] + "\" has a unit this reader does not know");
    }
    // Radius and diameter share one slot, so a header with both "r" and "d" is refused as naming
    // the size twice.
    int* slot = nullptr;
    bool diameter = false;
    if (name == "x") {
      slot = &x;
    } else if (name == "y") {
      slot = &y;
    } else if (name == "r" || name == "radius") {
      slot = &size;
    } else if (name == "d" || name == "diameter" || name == "dia") {
      slot = &size;
      diameter = true;
    }
    if (!slot) continue;  // another column: left alone
    if (*slot >= 0) return invalid("it names " + (slot == &size ? std::string("the size (r or d)") : name) + " twice");
    *slot = i;
    if (slot == &x) columns.xUm = um;
    if (slot == &y) columns.yUm = um;
    if (slot == &size) {
      columns.sizeUm = um;
      columns.bDiameter = diameter;
    }
  }
  if (x < 0 || y < 0 || size < 0) {
    return invalid(std::string("it does not name ") + (x < 0 ? "x" : y < 0 ? "y" : "r or d"));
  }
  columns.x = x;
  columns.y = y;
  columns.size = size;
  return {};
}

Error CsvDiscSource::ForEachDisc(ListTally& tally, const std::function<bool(float, float, float)>& visit) const {
  CStdioFile file;
  if (!file.Open(path_)) return SystemError(ErrorCode::CircleListUnreadable, path_, errno);
  if (file.IsDevice()) return SystemError(ErrorCode::InputIsDevice, path_, 0);
  std::string line;
  long long lineNumber = 0;
  CsvColumns columns;
  bool first = true;
  double toLayout[3] = {1, 1, 1};
  std::vector<std::string> fields;
  while (file.ReadString(line)) {
    ++lineNumber;
    if (first && !file.LastLineTooLong() && Trim(line).empty()) {
      tally.skipped.Add(lineNumber);  // blank lines before the table
      continue;
    }
    // A too-long line before the table leaves `first` set: it is tallied as skipped below, and the
    // header is looked for on the next line.
    if (first && !file.LastLineTooLong()) {
      first = false;
      // A byte order mark is no part of the first name.
      std::string_view head(line);
      if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
      if (Error e = CsvColumnsOf(path_, head, columns)) return e;
      const double units[3] = {columns.xUm, columns.yUm, columns.sizeUm};
      for (int k = 0; k < 3; ++k) {
        // A column's own unit wins over the default. With 1 um layout units, "d_nm" gives a factor
        // of 0.001, halved below to 0.0005, so a field of 500 becomes a radius of 0.25.
        const double um = units[k] > 0 ? units[k] : defaultUnitUm_;
        toLayout[k] = um > 0 ? um / layoutUnitUm_ : 1;
      }
      if (columns.bDiameter) toLayout[2] /= 2;
      if (columns.bHeader) continue;
      // Without a header this line is already the first row, so it goes on to be parsed, now free
      // of its byte order mark.
      line.assign(head);
    }
    float v[3] = {};
    const int at[3] = {columns.x, columns.y, columns.size};
    bool ok = !file.LastLineTooLong() && SplitCsvLine(line, columns.delimiter, fields);
    for (int k = 0; ok && k < 3; ++k) {
      ok = static_cast<std::size_t>(at[k]) < fields.size();
      // With too few fields the reference binds to `line` merely to have something valid to refer
      // to; neither branch below then reads it.
      const std::string& field = ok ? fields[static_cast<std::size_t>(at[k])] : line;
      // An unscaled value is parsed straight to a float, as going through a double could round it
      // twice.
      if (ok && toLayout[k] == 1) {
        ok = NumberOf(field, v[k]);
      } else if (ok) {
        // Scaled in double, rounded to a float once.
        double d = 0;
        ok = NumberOf(field, d) && std::abs(d * toLayout[k]) <= std::numeric_limits<float>::max();
        v[k] = static_cast<float>(d * toLayout[k]);
      }
    }
    if (!ok) {
      tally.skipped.Add(lineNumber);
      if (file.LastLineTooLong()) ++tally.skipped.nTooLong;
      continue;
    }
    // Counted before the visit, so the disc at which the visitor asks to stop is in the tally too.
    ++tally.nDiscs;
    if (!visit(v[0], v[1], v[2])) break;
  }
  // ReadString also ends the loop when a read fails, so this tells a failure from the end of the
  // table. The visitor may have been given discs by then.
  if (file.ReadErrno()) return SystemError(ErrorCode::CircleListUnreadable, path_, file.ReadErrno());
  return {};
}

Error CsvDiscSource::ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) {
  if (!IsRegularFile(path_)) {
    // Told by its type alone: opening a pipe would wait for its writer.
    Error e = SystemError(ErrorCode::ListNotRegular, path_, 0);
    e.sText = "a CSV table is read twice, for its discs and for its digest";
    return e;
  }
  return GatherDiscs(*this, limits, limits.nMaxDiscs, [&] {
    return Error::CircleListTooLarge(path_, static_cast<long long>(limits.nMaxDiscs), 0);
  }, 0, list);
}

}  // namespace halvex
