/*
 * Chooses how a layout file is read and gives its discs either one at a time or gathered into one
 * list. The format asked for comes first, then the file name's extension, then the first bytes,
 * and OpenDiscSource builds the source that fits. Text sources parse here, while cell layouts and
 * CSV tables go to their own readers. GatherDiscs turns a disc-by-disc pass into a full DiscList,
 * and EstimateDiscs foretells a size before such a pass. When a read ends with no disc,
 * NoDiscsError looks at the source and the file's head again to say why.
 */
#include "layout/discsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "layout/celllayout.h"
#include "layout/csvsource.h"
#include "layout/dxf.h"
#include "layout/excellon.h"
#include "layout/gdsii.h"
#include "layout/oasis.h"
#include "platform/sha256.h"
#include "platform/textfile.h"

namespace halvex {

Error TextDiscSource::ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) {
  if (cache_) return cache_->Get(path_, list, limits);
  auto own = std::make_shared<DiscList>();
  // `list` is replaced even when the parse fails, so the caller has to look at the error before
  // using it.
  const Error e = ReadDiscList(path_, *own, limits);
  list = std::move(own);
  return e;
}

// The file is opened anew on each call and the cache is not used, so every pass starts at the
// first line and sees the file as it is then.
Error TextDiscSource::ForEachDisc(ListTally& tally, const std::function<bool(float, float, float)>& visit) const {
  CStdioFile file;
  if (!file.Open(path_)) return SystemError(ErrorCode::CircleListUnreadable, path_, errno);
  std::string line;
  long long lineNumber = 0;
  while (file.ReadString(line)) {
    ++lineNumber;
    float x = 0, y = 0, r = 0;
    // Line numbers count the lines that give no disc too, so the numbers in the tally are the
    // file's own, from 1.
    if (!ParseCircleLine(line.c_str(), x, y, r)) {
      tally.skipped.Add(lineNumber);
      if (file.LastLineTooLong()) ++tally.skipped.nTooLong;
      continue;
    }
    // Counted before the visit, so the disc at which `visit` returns false is in the tally as
    // well.
    ++tally.nDiscs;
    if (!visit(x, y, r)) break;
  }
  // ReadString ends the loop both at the end of the file and on a failed read; only the kept errno
  // tells them apart.
  if (file.ReadErrno()) return SystemError(ErrorCode::CircleListUnreadable, path_, file.ReadErrno());
  return {};
}

long long EstimateDiscs(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  std::vector<char> head;
  long long lines = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    head.resize(static_cast<std::size_t>(std::min<off_t>(st.st_size, off_t{1} << 20)));
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The one added is for a last line without a newline, so "1 2 3\n" counts as 2. An estimate
    // may be a little high.
    lines = std::count(head.begin(), head.end(), '\n') + 1;
  }
  ::close(fd);
  // Covers a failed read, an empty file and one that is not regular, and keeps the division below
  // from a zero divisor.
  if (head.empty()) return 0;
  // Scales the sampled lines to the whole size: 50000 newlines in the first MiB of a 10 MiB file
  // give 50001 * 10 = 500010. The product is taken in double because it could pass the range of
  // long long.
  return static_cast<long long>(static_cast<double>(st.st_size) * static_cast<double>(lines) /
                                static_cast<double>(head.size()));
}

// `list` is set only on success; every error return leaves it as the caller had it.
Error GatherDiscs(const DiscSource& source, const ParseLimits& limits, std::size_t most,
                  const std::function<Error()>& tooMany, std::size_t reserve, std::shared_ptr<const DiscList>& list) {
  auto out = std::make_shared<DiscList>();
  try {
    out->x.reserve(reserve);
    out->y.reserve(reserve);
    out->r.reserve(reserve);
  } catch (const std::bad_alloc&) {
    return SystemError(ErrorCode::NoMemory, source.Path(), 0);
  }
  ListTally tally;
  Error failed;
  Error e = source.ForEachDisc(tally, [&](float x, float y, float r) {
    const std::size_t seen = out->Size();
    // Exactly `most` discs are accepted: with `most` 3, the fourth disc arrives with `seen` 3 and
    // ends the pass.
    if (seen >= most) {
      failed = tooMany();
      return false;
    }
    // First asked with 65535 discs stored, then with 131071, so a shorter list never asks.
    if (seen % 65536 == 65535 && limits.shouldStop && limits.shouldStop()) {
      failed = SystemError(ErrorCode::CircleListStopped, source.Path(), 0);
      return false;
    }
    out->x.push_back(x);
    out->y.push_back(y);
    out->r.push_back(r);
    return true;
  });
  // A visitor that returns false ends the pass without an error of the source's, so the reason is
  // carried out in `failed`. An error of the source itself goes first.
  if (!e) e = failed;
  if (e) return e;
  out->skipped = tally.skipped;
  if (Error digest = Sha256OfFile(source.Path(), ErrorCode::CircleListUnreadable, out->sha256, out->nBytes)) {
    return digest;
  }
  list = std::move(out);
  return {};
}

long long EstimateDiscs(const DiscSource& source) {
  long double count = -1;
  // Both a failed count and the -1 of a source that cannot tell fall through to the estimate from
  // the file's size.
  if (!source.Count(count) && count >= 0) {
    // Converting a value beyond the range of long long is undefined, so the count is capped at
    // 9e18, just below 2^63.
    return count > 9e18L ? static_cast<long long>(9e18) : static_cast<long long>(count);
  }
  return EstimateDiscs(source.Path());
}

namespace {

struct FormatName {
  InputFormat format;
  const char* name;
};
// Searched in both directions, so each format and each name may stand here only once.
constexpr FormatName kFormatNames[] = {
    {InputFormat::Auto, "auto"},   {InputFormat::Text, "text"},   {InputFormat::Csv, "csv"},
    {InputFormat::Gdsii, "gds"},   {InputFormat::Oasis, "oasis"}, {InputFormat::Dxf, "dxf"},
    {InputFormat::Excellon, "excellon"},
};

struct Extension {
  const char* ext;
  InputFormat format;
};
// Extensions are in lower case because InputFormatByName lowers the file's before comparing.
constexpr Extension kExtensions[] = {
    {"csv", InputFormat::Csv},   {"gds", InputFormat::Gdsii},      {"gdsii", InputFormat::Gdsii},
    {"gds2", InputFormat::Gdsii}, {"oas", InputFormat::Oasis},     {"oasis", InputFormat::Oasis},
    {"dxf", InputFormat::Dxf},   {"drl", InputFormat::Excellon},   {"xln", InputFormat::Excellon},
    {"exc", InputFormat::Excellon},
};

// The first bytes of a regular file (up to 64), empty when there are none
// or it is not one. A pipe is not opened for them: it would wait for its
// writer, and what is read from it is gone.
std::string HeadOf(const std::string& path) {
  // Not even opened unless it is a regular file: opening a pipe would let
  // its writer go on, into nobody.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  char head[64] = {};
  ssize_t n = 0;
  // Checked again on the open descriptor, as the path may name another file since the stat above.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // The length is given so that NUL bytes stay in the string; the GDSII and UTF-16 tests depend on
  // them.
  return n > 0 ? std::string(head, static_cast<std::size_t>(n)) : std::string();
}

// The format first bytes tell, or Text.
InputFormat FormatOfHead(std::string_view text) {
  const auto n = text.size();
  if (n == 0) return InputFormat::Text;
  // A GDSII file begins with its HEADER record: length 6, type 0x00, data 0x02.
  if (n >= 4 && text.substr(0, 4) == std::string_view("\x00\x06\x00\x02", 4)) return InputFormat::Gdsii;
  if (text.starts_with("%SEMI-OASIS")) return InputFormat::Oasis;
  // DXF: a group code 0 or 999 on the first line, then SECTION or a comment;
  // a UTF-8 byte order mark before it is passed over.
  std::string_view dxf = text;
  if (dxf.starts_with("\xEF\xBB\xBF")) dxf.remove_prefix(3);
  std::string_view first = dxf.substr(0, dxf.find('\n'));
  // Group codes may be padded and lines may end in CRLF: "  0\r" becomes "0".
  while (!first.empty() && (first.front() == ' ' || first.back() == '\r' || first.back() == ' ')) {
    first = first.front() == ' ' ? first.substr(1) : first.substr(0, first.size() - 1);
  }
  const std::size_t second = dxf.find('\n');
  // A lone "0" could begin a text list, so SECTION must start the next line; a 999 is enough by
  // itself.
  if ((first == "0" && second != std::string_view::npos && dxf.substr(second + 1).starts_with("SECTION")) ||
      first == "999") {
    return InputFormat::Dxf;
  }
  // The sizes are equal only when no byte order mark was removed, so a file with one is not taken
  // for Excellon.
  if (dxf.size() == text.size() && (first == "M48" || first == "M48\r")) return InputFormat::Excellon;
  return InputFormat::Text;
}

// Whether `head` is UTF-16 text: a byte order mark, or a NUL in every
// other byte and in none between, as ASCII is in UTF-16.
bool LooksLikeUtf16(std::string_view head) {
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  // At most 32 bytes, rounded down to whole pairs: 7 bytes are judged by their first 6.
  const std::size_t n = std::min<std::size_t>(head.size(), 32) & ~std::size_t{1};
  if (n < 4) return false;
  bool evenNul = true, oddNul = true;
  for (std::size_t i = 0; i < n; i += 2) {
    evenNul = evenNul && head[i] == '\0';
    oddNul = oddNul && head[i + 1] == '\0';
  }
  // Exactly one side may be all NUL. "1 " as 31 00 20 00 has NULs at the odd places only and
  // passes; a run of zeros has them at both and does not.
  return evenNul != oddNul;
}

// The cases have to match IsCellLayout, which OpenDiscSource asks first; another format gives
// null.
std::unique_ptr<LayoutReader> ReaderOf(InputFormat format) {
  switch (format) {
    case InputFormat::Gdsii: return std::make_unique<GdsiiReader>();
    case InputFormat::Oasis: return std::make_unique<OasisReader>();
    case InputFormat::Dxf: return std::make_unique<DxfReader>();
    case InputFormat::Excellon: return std::make_unique<ExcellonReader>();
    default: return nullptr;
  }
}

// What a source that cannot be made gives on every read.
class FailingSource final : public DiscSource {
 public:
  FailingSource(std::string path, Error e) : path_(std::move(path)), error_(std::move(e)) {}
  const std::string& Path() const override { return path_; }
  // Leaves the caller's list untouched.
  Error ReadAll(std::shared_ptr<const DiscList>&, const ParseLimits&) override { return error_; }
  Error ForEachDisc(ListTally&, const std::function<bool(float, float, float)>&) const override { return error_; }

 private:
  std::string path_;
  Error error_;
};

}  // namespace

const char* InputFormatName(InputFormat format) {
  for (const FormatName& f : kFormatNames) {
    if (f.format == format) return f.name;
  }
  return "auto";
}

// Names match exactly, case included, and `format` keeps its value when none does.
bool InputFormatNamed(std::string_view name, InputFormat& format) {
  for (const FormatName& f : kFormatNames) {
    if (name == f.name) {
      format = f.format;
      return true;
    }
  }
  return false;
}

bool IsCellLayout(InputFormat format) {
  return format == InputFormat::Gdsii || format == InputFormat::Oasis || format == InputFormat::Dxf ||
         format == InputFormat::Excellon;
}

InputFormat InputFormatByName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // The dot must come after the last slash: "/jobs.csv/list" has no extension, though its
  // directory has a dot.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const Extension& e : kExtensions) {
      if (ext == e.ext) return e.format;
    }
  }
  return InputFormat::Auto;
}

// Tells one unused option at a time, in the order unit, layers, skipping. `format` should be the
// resolved one, since Auto counts as a format that uses none of them.
UnusedInputOption UnusedInputOptionOf(InputFormat format, const InputOptions& options) {
  const bool cells = IsCellLayout(format);
  if (options.dUnitUm > 0 && format != InputFormat::Csv && format != InputFormat::Dxf) return UnusedInputOption::Unit;
  if (!options.sLayers.empty() && !cells) return UnusedInputOption::Layers;
  if (options.bSkipNonCircles && !cells) return UnusedInputOption::SkipNonCircles;
  return UnusedInputOption::None;
}

InputFormat InputFormatByFirstBytes(const std::string& path) { return FormatOfHead(HeadOf(path)); }

// Never gives Auto, because the first bytes fall back to Text. A name that tells a format wins
// over the contents, which are then not looked at.
InputFormat InputFormatOf(const std::string& path, const InputOptions& options) {
  if (options.format != InputFormat::Auto) return options.format;
  const InputFormat named = InputFormatByName(path);
  return named != InputFormat::Auto ? named : InputFormatByFirstBytes(path);
}

Error NoDiscsError(const DiscSource& source, long long skippedLines, bool looksUtf16) {
  const std::string& path = source.Path();
  LayoutSummary summary;
  std::string layers;
  bool cells = false;
  const Error read = source.HeldLayout(summary, layers, cells);
  if (cells) {
    long long notDiscs = 0;
    for (const auto& [kind, skipped] : summary.skipped) notDiscs += skipped.nCount;
    // Shapes are blamed only when the layout's read succeeded; after a failed one the summary may
    // not tell the whole.
    if (!read && (summary.nOtherLayers > 0 || notDiscs > 0)) {
      return Error::LayoutShapesLeftOut(path, summary.nOtherLayers, layers, notDiscs);
    }
    return Error::CircleListNoDiscs(path, skippedLines, false);
  }
  // A file that is not text: what its first bytes are, where it can be read
  // again for them.
  const std::string head = HeadOf(path);
  // Reached by text lists and CSV tables, whose format may have come from an option or a
  // misleading name.
  const InputFormat format = FormatOfHead(head);
  if (format != InputFormat::Text) {
    const char* shown = format == InputFormat::Gdsii ? "GDSII"
                        : format == InputFormat::Oasis ? "OASIS"
                        : format == InputFormat::Dxf   ? "DXF"
                                                       : "Excellon";
    return Error::CircleListNotText(path, skippedLines, Error::ListLook::Layout, shown, InputFormatName(format));
  }
  // UTF-16 text holds NUL bytes too, so it has to be ruled out before the file is called binary.
  if (!head.empty() && head.find('\0') != std::string::npos && !LooksLikeUtf16(head)) {
    return Error::CircleListNotText(path, skippedLines, Error::ListLook::Binary);
  }
  // The head is empty for a pipe, so there only what the read itself found can tell UTF-16.
  return Error::CircleListNoDiscs(path, skippedLines, looksUtf16 || LooksLikeUtf16(head));
}

std::unique_ptr<DiscSource> OpenDiscSource(const std::string& path, const InputOptions& options,
                                           DiscListCache* cache) {
  const InputFormat format = InputFormatOf(path, options);
  if (format == InputFormat::Csv) {
    return std::make_unique<CsvDiscSource>(path, options.dLayoutUnitUm, options.dUnitUm);
  }
  if (IsCellLayout(format)) {
    CellReadOptions cell;
    cell.dLayoutUnitUm = options.dLayoutUnitUm;
    cell.dDefaultUnitUm = options.dUnitUm;
    cell.bSkipNonCircles = options.bSkipNonCircles;
    cell.nMaxKeptBytes = options.nMaxKeptBytes;
    if (!cell.layers.Parse(options.sLayers)) {
      // The error is kept for the first read, so the caller gets a source in every case and
      // handles the failure where it handles the others.
      return std::make_unique<FailingSource>(
          path, Error::LayoutInvalid(path, "cannot be read by the layers \"" + options.sLayers +
                                               "\" (a list such as 1, 2/0, HOLES)", 0, Error::Where::Nowhere));
    }
    return std::make_unique<CellDiscSource>(path, ReaderOf(format), std::move(cell));
  }
  // The source keeps the bare `cache` pointer, so the cache must outlive it. Only text lists use
  // it.
  return std::make_unique<TextDiscSource>(path, cache);
}

}  // namespace halvex
