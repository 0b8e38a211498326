// Where a run's discs come from. The fast walk and the preview read a source
// once, whole, into a DiscList; the reference walk reads it again for every
// block, disc by disc, as the first design did. The text circle list ("x y r"
// a line) is the source today; other formats of layouts come in as sources of
// their own, and nothing past this seam changes for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "layout/circlelist.h"
#include "layout/disclist.h"
#include "platform/error.h"

namespace halvex {

struct LayoutSummary;

class DiscSource {
 public:
  virtual ~DiscSource() = default;
  // The file the discs come from, as the messages and the manifest name it.
  virtual const std::string& Path() const = 0;
  // Every disc at once, in source order, with the source's size and digest:
  // the errors of ReadDiscList.
  [[nodiscard]] virtual Error ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) = 0;
  // Every disc in source order to `visit`, as often as asked, until it
  // returns false; what gives no disc is counted in `tally` with the discs.
  // CircleListUnreadable when the source cannot be opened or read.
  [[nodiscard]] virtual Error ForEachDisc(ListTally& tally,
                                          const std::function<bool(float x, float y, float r)>& visit) const = 0;
  // How many discs a pass gives, where the source can tell before it gives
  // one (a hierarchy flattened); -1 where it cannot without reading them.
  [[nodiscard]] virtual Error Count(long double& discs) const {
    discs = -1;
    return {};
  }
  // Whether the source is a layout of cells (`cells`) and, for one, what it
  // held and the layers it was read for ("" all); the error of its read
  // when it cannot be read. A list or a table holds no cells.
  [[nodiscard]] virtual Error HeldLayout(LayoutSummary& /*summary*/, std::string& /*layers*/, bool& cells) const {
    cells = false;
    return {};
  }
};

// The text circle list, through `cache` when given (the desktop keeps the
// last parse for the next run and the preview).
class TextDiscSource final : public DiscSource {
 public:
  explicit TextDiscSource(std::string path, DiscListCache* cache = nullptr)
      : path_(std::move(path)), cache_(cache) {}
  const std::string& Path() const override { return path_; }
  [[nodiscard]] Error ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) override;
  [[nodiscard]] Error ForEachDisc(ListTally& tally,
                                  const std::function<bool(float x, float y, float r)>& visit) const override;

 private:
  std::string path_;
  DiscListCache* cache_;
};

// About how many discs a text circle list holds, from its size and the lines
// of its first MiB; 0 when that cannot be told (not a regular file,
// unreadable, empty).
long long EstimateDiscs(const std::string& path);
// About how many discs a source gives: its count where it can tell one,
// else as its file's size foretells for a text list.
class DiscSource;
long long EstimateDiscs(const DiscSource& source);

// The formats a layout is read in.
enum class InputFormat : std::uint8_t {
  Auto,      // by the file's extension, else by its first bytes, else the text list
  Text,      // "x y r" a line
  Csv,       // a CSV table (layout/csvsource.h)
  Gdsii,     // GDSII stream (layout/gdsii.h)
  Oasis,     // OASIS (layout/oasis.h)
  Dxf,       // ASCII DXF (layout/dxf.h)
  Excellon,  // an Excellon drill file (layout/excellon.h)
};
// "auto", "text", "csv", "gds", "oasis", "dxf", "excellon": the names of
// the command line and the manifest.
const char* InputFormatName(InputFormat format);
bool InputFormatNamed(std::string_view name, InputFormat& format);

// How a layout file is to be read.
struct InputOptions {
  InputFormat format = InputFormat::Auto;
  double dLayoutUnitUm = 1;  // micrometres in a layout unit: what units in the file become
  double dUnitUm = 0;        // the file's unit where it names none; 0: its numbers are layout units
  // Of cell layouts (GDSII, OASIS, DXF, Excellon): the layers to read ("":
  // all; see LayerSelection), and whether shapes that are not discs are
  // left out (reported) rather than refused.
  std::string sLayers;
  bool bSkipNonCircles = false;
  // The most bytes a cell layout's placed cells may keep in memory (0: no
  // bound).
  std::size_t nMaxKeptBytes = 0;
};

// The format a file is read in: the one asked for, or the one its name
// tells (.csv, .gds/.gdsii/.gds2, .oas/.oasis, .dxf, .drl/.xln/.exc), or
// the one its first bytes tell, or the text list.
InputFormat InputFormatOf(const std::string& path, const InputOptions& options);
// The format the file's name alone tells (its extension, as above), or Auto
// when it tells none (.txt among them: the text list is what is left).
InputFormat InputFormatByName(const std::string& path);

// Every disc a pass over `source` gives, into `list` with the file's size
// and digest (taken in a read of their own) and what the pass skipped; a
// disc past the `most`th ends the read with `tooMany()`. `reserve`: the
// discs foretold. The stop of `limits` is asked every 65536 discs.
[[nodiscard]] Error GatherDiscs(const DiscSource& source, const ParseLimits& limits, std::size_t most,
                                const std::function<Error()>& tooMany, std::size_t reserve,
                                std::shared_ptr<const DiscList>& list);

// True for the formats read as cell layouts.
bool IsCellLayout(InputFormat format);

// A reading option given that does nothing for a file of a format: --unit
// where the format always names its unit or has none to name (the text
// list, GDSII, OASIS, Excellon: only a CSV column and a DXF drawing may leave
// it unsaid), --layer and --skip-non-circles where it has no layers and no
// shapes but discs (the text list, a CSV table).
enum class UnusedInputOption : std::uint8_t { None, Unit, Layers, SkipNonCircles };
UnusedInputOption UnusedInputOptionOf(InputFormat format, const InputOptions& options);

// The format a file's first bytes tell (GDSII's HEADER record, "%SEMI-OASIS",
// a DXF SECTION, "M48"), or Text; a file that is not a regular one is not
// opened (a pipe would wait for its writer) and is Text.
InputFormat InputFormatByFirstBytes(const std::string& path);

// The refusal of a source that gave no disc (CircleListNoDiscs), saying why
// where that can be told: every shape of a layout left out by --layer or as
// not a disc; a file read as text that is a layout of another format by its
// first bytes, or a binary file (NUL bytes) or UTF-16. `skippedLines` and
// `looksUtf16` are what the read of the text found.
[[nodiscard]] Error NoDiscsError(const DiscSource& source, long long skippedLines, bool looksUtf16);

// The source that reads `path` as the options say (the text list through
// `cache` when given). A layer list that cannot be read gives a source
// whose every read fails with LayoutInvalid.
std::unique_ptr<DiscSource> OpenDiscSource(const std::string& path, const InputOptions& options,
                                           DiscListCache* cache = nullptr);

}  // namespace halvex
