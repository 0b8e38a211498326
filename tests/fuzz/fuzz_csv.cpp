// The CSV table's header and fields on hostile text: the first line as a
// header or the first row, every other line split; nothing may crash, and a
// header taken has its three columns, each once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "layout/csvsource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  halvex::CsvColumns columns;
  if (halvex::CsvColumnsOf("fuzz.csv", first, columns)) return 0;
  if (columns.bHeader && (columns.x == columns.y || columns.x == columns.size || columns.y == columns.size ||
                          columns.x < 0 || columns.y < 0 || columns.size < 0)) {
    std::abort();
  }
  std::vector<std::string> fields;
  std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  while (!rest.empty()) {
    const std::size_t at = rest.find('\n');
    halvex::SplitCsvLine(rest.substr(0, at), columns.delimiter, fields);
    if (fields.empty()) std::abort();
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  return 0;
}
