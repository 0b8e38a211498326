#include "layout/excellon.h"

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace halvex {

namespace {

constexpr std::string_view kCell = "<drill>";
constexpr double kInchUm = 25400, kMillimetreUm = 1000;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Longer than any coordinate or diameter a drilling machine takes.
constexpr std::size_t kMaxNumberChars = 40;
// Digits of a number without a decimal point: read exactly as an integer.
constexpr std::size_t kMaxDigits = 18;
constexpr int kMaxFormatDigits = 9;

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNumberChar(char c) { return IsDigit(c) || c == '.' || c == '+' || c == '-'; }

// A number as Excellon writes it: a sign perhaps, then digits with at most
// one decimal point among them.
struct NumberText {
  bool bNegative = false;
  bool bPoint = false;
  std::string_view digits;  // with the point, without the sign
};

bool SplitNumber(std::string_view text, NumberText& number) {
  if (text.empty() || text.size() > kMaxNumberChars) return false;
  number = NumberText{};
  if (text.front() == '+' || text.front() == '-') {
    number.bNegative = text.front() == '-';
    text.remove_prefix(1);
  }
  int digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (number.bPoint) return false;
      number.bPoint = true;
    } else if (IsDigit(c)) {
      ++digits;
    } else {
      return false;
    }
  }
  number.digits = text;
  return digits > 0;
}

// A decimal as written ("0.5", "-.25", "3."), finite.
bool DecimalOf(const NumberText& number, double& value) {
  const char* begin = number.digits.data();
  const char* end = begin + number.digits.size();
  const auto result = fast_float::from_chars(begin, end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return false;
  if (number.bNegative) value = -value;
  return true;
}

// Whole digits (no sign, no point), at most `maxDigits` of them.
bool WholeOf(std::string_view text, std::size_t maxDigits, long long& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// What the file wrote, quoted for a message: long text shortened, bytes
// that do not print as '?'.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 32;
  std::string out = "\"";
  for (const char c : text.substr(0, kShown)) out += c >= 0x20 && c < 0x7F ? c : '?';
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

struct Word {
  char letter = 0;
  std::string_view value;  // the number after the letter; after M<n>, the text past its comma
  std::string_view text;
  std::string Shown() const {
    std::string word(1, letter);
    word += value;
    return Quoted(word);
  }
};

// The state of a walk, fed one line at a time.
class ExcellonWalk {
 public:
  ExcellonWalk(const std::string& path, LayoutSink& sink) : path_(path), sink_(sink) {}

  // One line of the file, its end not part of it. `stop` is set when the
  // walk ends here: the program's end, or the sink has what it needs.
  [[nodiscard]] Error Line(std::string_view raw, long long number, bool& stop);
  // Tells the sink the unit and the cell, when no shape did.
  void Finish() { Start(); }

 private:
  struct Tool {
    double diameter = 0;
    double unitUm = kInchUm;  // the unit it was given in
  };
  struct Coordinates {
    bool bX = false, bY = false;
    Vec2 v;
  };
  enum class Mode { Drill, Rapid, Cut };

  Error Invalid(std::string what) const {
    return Error::LayoutInvalid(path_, std::move(what), line_, Error::Where::Line);
  }
  std::string FormatName() const {
    int integer = 0, decimal = 0;
    FormatDigits(integer, decimal);
    return std::to_string(integer) + "." + std::to_string(decimal);
  }
  void FormatDigits(int& integer, int& decimal) const {
    if (formatInteger_ >= 0) {
      integer = formatInteger_;
      decimal = formatDecimal_;
    } else if (unitUm_ == kMillimetreUm) {
      integer = decimal = 3;
    } else {
      integer = 2;
      decimal = 4;
    }
  }
  void SetUnit(double um) {
    // Positions kept so far are carried into the new unit.
    const double f = unitUm_ / um;
    pos_ = {pos_.x * f, pos_.y * f};
    origin_ = {origin_.x * f, origin_.y * f};
    unitUm_ = um;
  }
  // The unit and the cell, before the first shape.
  void Start() {
    if (reportUm_ > 0) return;
    reportUm_ = unitUm_;
    sink_.Unit(reportUm_);
    sink_.TopCell(kCell);
    sink_.BeginCell(kCell);
  }
  LayerRef Layer() const {
    LayerRef layer;
    layer.layer = tool_ > 0 ? tool_ : 0;
    layer.name = toolName_;
    return layer;
  }
  // A point in the file's coordinates as the sink takes it.
  Vec2 Out(Vec2 p) const {
    const double f = unitUm_ / reportUm_;
    return {(origin_.x + p.x) * f, (origin_.y + p.y) * f};
  }
  Vec2 Target(const Coordinates& c, Vec2 from) const {
    if (incremental_) return {from.x + (c.bX ? c.v.x : 0), from.y + (c.bY ? c.v.y : 0)};
    return {c.bX ? c.v.x : from.x, c.bY ? c.v.y : from.y};
  }

  Error Directive(std::string_view text, bool& handled);
  Error UnitLine(std::string_view text);
  void FileFormatComment(std::string_view comment);
  Error SplitWords(std::string_view text);
  Error Coordinate(const Word& word, double& value) const;
  Error ToolWord(const Word& word, bool choose);
  Error Diameter(const Word& word, long long tool);
  Error NeedTool(const char* doing, bool needDiameter) const;
  Error Header(std::string_view text);
  Error Body(std::string_view text, bool& stop);
  void Shape(std::string_view kind, Vec2 at, bool& stop);

  const std::string& path_;
  LayoutSink& sink_;
  long long line_ = 0;
  std::string text_;
  std::vector<Word> words_;

  bool header_ = false;
  double unitUm_ = kInchUm;  // the unit numbers are read in now
  double reportUm_ = 0;      // the sink's; 0 until told
  bool leadingZeros_ = false;
  int formatInteger_ = -1, formatDecimal_ = -1;  // -1: the unit's default
  bool incremental_ = false;
  Mode mode_ = Mode::Drill;
  bool pathOpen_ = false;  // a routed path has been reported and not lifted
  bool drilled_ = false;
  Vec2 pos_, origin_;      // in unitUm_
  long long tool_ = -1;    // -1 none chosen yet; 0 put away
  std::string toolName_;
  std::map<long long, Tool> tools_;  // at most kMaxTool + 1
};

Error ExcellonWalk::Line(std::string_view raw, long long number, bool& stop) {
  line_ = number;
  // Blanks go and case does not count; a comment runs from ';' to the end.
  text_.clear();
  std::string_view comment;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ';') {
      comment = raw.substr(i + 1);
      break;
    }
    if (c == ' ' || c == '\t') continue;
    text_ += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (!comment.empty()) FileFormatComment(comment);
  const std::string_view text(text_);
  if (text.empty()) return {};
  if (text == "M48") {
    header_ = true;
    return {};
  }
  if (header_ && (text == "%" || text == "M95")) {
    header_ = false;
    return {};
  }
  bool handled = false;
  if (Error e = Directive(text, handled); e || handled) return e;
  if (header_) {
    if (text.front() != 'X' && text.front() != 'Y') return Header(text);
    header_ = false;  // holes without the header's end
  }
  if (text == "%") return {};  // the rewind stop
  return Body(text, stop);
}

// Altium's ";FILE_FORMAT=2:5": the digit format its numbers use.
void ExcellonWalk::FileFormatComment(std::string_view comment) {
  std::string text;
  for (const char c : comment) {
    if (c != ' ' && c != '\t') text += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  constexpr std::string_view kKey = "FILE_FORMAT=";
  if (text.size() != kKey.size() + 3 || !text.starts_with(kKey) || text[kKey.size() + 1] != ':') return;
  const char integer = text[kKey.size()], decimal = text[kKey.size() + 2];
  if (!IsDigit(integer) || !IsDigit(decimal) || (integer == '0' && decimal == '0')) return;
  formatInteger_ = integer - '0';
  formatDecimal_ = decimal - '0';
}

// The lines that read the same in the header and the body.
Error ExcellonWalk::Directive(std::string_view text, bool& handled) {
  handled = true;
  if (text.starts_with("METRIC") || text.starts_with("INCH")) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    if (name == "METRIC" || name == "INCH") return UnitLine(text);
  }
  if (text == "FMAT,1" || text == "FMAT,2") return {};
  if (text.starts_with("FMAT")) {
    return Invalid("names a format other than FMAT,1 and FMAT,2 (" + Quoted(text) + ")");
  }
  if (text == "ICI" || text == "ICI,ON" || text == "ICI,OFF") {
    incremental_ = text != "ICI,OFF";
    return {};
  }
  if (header_) {
    // Alone on a header line; in the body they are words among others.
    if (text == "M71" || text == "M72") {
      SetUnit(text == "M71" ? kMillimetreUm : kInchUm);
      return {};
    }
    if (text == "G90" || text == "G91") {
      incremental_ = text == "G91";
      return {};
    }
  }
  handled = false;
  return {};
}

// METRIC or INCH, then in any order LZ or TZ and a digit format "000.000".
Error ExcellonWalk::UnitLine(std::string_view text) {
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      SetUnit(part == "METRIC" ? kMillimetreUm : kInchUm);
      first = false;
    } else if (part.empty()) {
      // "INCH," and the like: nothing more said.
    } else if (part == "LZ" || part == "TZ") {
      leadingZeros_ = part == "LZ";
    } else if (part.find_first_not_of("0.") == std::string_view::npos &&
               part.find('.') != std::string_view::npos && part.find('.') == part.rfind('.')) {
      const int integer = static_cast<int>(part.find('.'));
      const int decimal = static_cast<int>(part.size()) - integer - 1;
      if (integer > kMaxFormatDigits || decimal > kMaxFormatDigits) {
        return Invalid("gives a digit format of more than " + std::to_string(kMaxFormatDigits) +
                       " digits a side (" + Quoted(text) + ")");
      }
      if (integer + decimal == 0) return Invalid("gives a digit format without digits (" + Quoted(text) + ")");
      formatInteger_ = integer;
      formatDecimal_ = decimal;
    } else {
      return Invalid("has a unit line with an option this reader does not know (" + Quoted(text) + ")");
    }
  }
  return {};
}

// Tool definitions; the other lines of a header set up the machine and draw
// nothing.
Error ExcellonWalk::Header(std::string_view text) {
  if (text.size() < 2 || text[0] != 'T' || !IsDigit(text[1])) return {};
  if (Error e = SplitWords(text)) return e;
  long long tool = -1;
  for (const Word& w : words_) {
    if (w.letter == 'T') {
      if (Error e = ToolWord(w, false)) return e;
      WholeOf(w.value, kMaxDigits, tool);
    } else if (w.letter == 'C') {
      if (Error e = Diameter(w, tool)) return e;
    }
  }
  return {};
}

Error ExcellonWalk::SplitWords(std::string_view text) {
  words_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c < 'A' || c > 'Z') {
      const unsigned byte = static_cast<unsigned char>(c);
      const std::string shown = byte >= 0x20 && byte < 0x7F ? std::string("'") + c + "'"
                                                            : "byte " + std::to_string(byte);
      return Invalid("has a character that begins no word (" + shown + ")");
    }
    std::size_t j = i + 1;
    while (j < text.size() && IsNumberChar(text[j])) ++j;
    Word& w = words_.emplace_back();
    w.letter = c;
    w.value = text.substr(i + 1, j - i - 1);
    if (c == 'M' && j < text.size() && text[j] == ',') {
      w.text = text.substr(j + 1);  // a message or a text to drill
      break;
    }
    i = j;
  }
  return {};
}

// A coordinate in the file's unit: as written with a decimal point, else by
// the zero mode and the digit format.
Error ExcellonWalk::Coordinate(const Word& word, double& value) const {
  NumberText number;
  auto notNumber = [&] {
    return Invalid("has a coordinate that is not a number (" + word.Shown() + ")");
  };
  if (!SplitNumber(word.value, number)) return notNumber();
  if (number.bPoint) {
    if (!DecimalOf(number, value)) return notNumber();
    return {};
  }
  int integer = 0, decimal = 0;
  FormatDigits(integer, decimal);
  const std::size_t digits = number.digits.size();
  if (digits > kMaxDigits || (leadingZeros_ && digits > static_cast<std::size_t>(integer + decimal))) {
    return Invalid("has a coordinate of more digits than its format (" + FormatName() + ") holds (" +
                   word.Shown() + ")");
  }
  long long whole = 0;
  if (!WholeOf(number.digits, kMaxDigits, whole)) return notNumber();
  const double n = static_cast<double>(whole);
  if (leadingZeros_) {
    // Padded on the right to integer + decimal digits, the last `decimal` of
    // them the fraction.
    const int shift = integer - static_cast<int>(digits);
    value = shift >= 0 ? n * kPowersOfTen[shift] : n / kPowersOfTen[-shift];
  } else {
    value = n / kPowersOfTen[decimal];
  }
  if (number.bNegative) value = -value;
  return {};
}

Error ExcellonWalk::ToolWord(const Word& word, bool choose) {
  long long tool = 0;
  if (!WholeOf(word.value, kMaxDigits, tool)) {
    return Invalid("has a tool number that is not a whole number (" + word.Shown() + ")");
  }
  if (tool > ExcellonReader::kMaxTool) {
    return Invalid("has a tool number past " + std::to_string(ExcellonReader::kMaxTool));
  }
  if (choose) {
    tool_ = tool;
    toolName_ = "T";
    toolName_ += std::to_string(tool);
  }
  return {};
}

Error ExcellonWalk::Diameter(const Word& word, long long tool) {
  if (tool < 0) return Invalid("gives a diameter without a tool");
  NumberText number;
  double d = 0;
  if (!SplitNumber(word.value, number) || !DecimalOf(number, d)) {
    return Invalid("has a tool diameter that is not a number (" + word.Shown() + ")");
  }
  if (d < 0) return Invalid("gives tool T" + std::to_string(tool) + " a negative diameter");
  tools_[tool] = Tool{d, unitUm_};
  return {};
}

Error ExcellonWalk::NeedTool(const char* doing, bool needDiameter) const {
  if (tool_ < 0) return Invalid(std::string(doing) + " before it chooses a tool");
  if (tool_ == 0) return Invalid(std::string(doing) + " with tool T0, which puts the tool away");
  if (needDiameter && !tools_.contains(tool_)) {
    return Invalid(std::string(doing) + " with tool " + toolName_ + ", whose diameter it never gives");
  }
  return {};
}

void ExcellonWalk::Shape(std::string_view kind, Vec2 at, bool& stop) {
  Start();
  sink_.Shape(Layer(), kind, Out(at), nullptr);
  if (!sink_.Going()) stop = true;
}

Error ExcellonWalk::Body(std::string_view text, bool& stop) {
  if (Error e = SplitWords(text)) return e;
  Coordinates first, second;  // before G85, and after it
  bool slot = false, zeroSet = false, dwell = false, pattern = false, canned = false;
  bool plunge = false, lift = false, end = false, repeat = false;
  int otherCode = -1;
  long long repeats = 0;
  long long lineTool = -1;
  for (const Word& w : words_) {
    switch (w.letter) {
      case 'G':
      case 'M': {
        long long code = 0;
        if (!WholeOf(w.value, 3, code)) {
          return Invalid("has a code that is not a number (" + w.Shown() + ")");
        }
        if (w.letter == 'G') {
          switch (code) {
            case 0: mode_ = Mode::Rapid; break;
            case 1: case 2: case 3: mode_ = Mode::Cut; break;
            case 5: case 81: mode_ = Mode::Drill; pathOpen_ = false; break;
            case 90: incremental_ = false; break;
            case 91: incremental_ = true; break;
            case 85: slot = true; break;
            case 93: zeroSet = true; break;
            case 4: dwell = true; break;               // its X is a time
            case 40: case 41: case 42: break;          // cutter compensation
            default: otherCode = static_cast<int>(code);  // a canned cycle
          }
        } else {
          switch (code) {
            case 0: case 30: end = true; break;
            case 71: SetUnit(kMillimetreUm); break;
            case 72: SetUnit(kInchUm); break;
            case 15: plunge = true; break;
            case 16: case 17: lift = true; break;
            case 2: pattern = true; break;
            case 97: case 98: canned = true; break;
            default: break;  // messages, stops, the pattern's bounds
          }
        }
        break;
      }
      case 'T':
        if (Error e = ToolWord(w, true)) return e;
        lineTool = tool_;
        break;
      case 'C':
        if (Error e = Diameter(w, lineTool)) return e;
        break;
      case 'X':
      case 'Y': {
        Coordinates& c = slot ? second : first;
        double v = 0;
        if (Error e = Coordinate(w, v)) return e;
        (w.letter == 'X' ? c.v.x : c.v.y) = v;
        (w.letter == 'X' ? c.bX : c.bY) = true;
        break;
      }
      case 'R':
        if (!WholeOf(w.value, 10, repeats)) {
          return Invalid("has a repeat count that is not a whole number (" + w.Shown() + ")");
        }
        if (repeats > ExcellonReader::kMaxRepeats) {
          return Invalid("repeats a hole more than " + std::to_string(ExcellonReader::kMaxRepeats) + " times");
        }
        repeat = true;
        break;
      case 'A':
      case 'I':
      case 'J': {
        // An arc's radius or centre: the path is reported, not drawn.
        NumberText number;
        if (!SplitNumber(w.value, number)) {
          return Invalid("has an arc word that is not a number (" + w.Shown() + ")");
        }
        break;
      }
      case 'B': case 'D': case 'F': case 'H': case 'N': case 'P': case 'S': case 'Z':
        break;  // feeds, speeds, depths, sequence numbers
      default:
        return Invalid("has a word this reader does not know (" + w.Shown() + ")");
    }
  }
  const bool moves = first.bX || first.bY;
  if (dwell) {
    // Nothing moves.
  } else if (pattern) {
    if (moves) Shape("pattern", pos_, stop);
  } else if (zeroSet) {
    origin_ = {first.bX ? first.v.x : 0, first.bY ? first.v.y : 0};
  } else if (otherCode >= 0) {
    Shape("G" + std::string(otherCode < 10 ? "0" : "") + std::to_string(otherCode), Target(first, pos_), stop);
  } else if (slot) {
    if (Error e = NeedTool("cuts a slot", false)) return e;
    const Vec2 from = Target(first, pos_);
    pos_ = Target(second, from);
    Shape("slot", from, stop);
  } else if (repeat) {
    if (Error e = NeedTool("repeats a hole", true)) return e;
    if (!drilled_) return Invalid("repeats a hole before it drills one");
    // Offsets from the hole before, whether coordinates are absolute or not.
    const Vec2 step{first.bX ? first.v.x : 0, first.bY ? first.v.y : 0};
    if (repeats > 0) {
      Start();
      const Tool& t = tools_.at(tool_);
      const double f = unitUm_ / reportUm_;
      Repetition repetition;
      repetition.n = repeats;
      repetition.a = {step.x * f, step.y * f};
      sink_.Disc(Layer(), Out({pos_.x + step.x, pos_.y + step.y}), t.diameter * (t.unitUm / reportUm_) / 2,
                 &repetition);
      if (!sink_.Going()) stop = true;
      const double n = static_cast<double>(repeats);
      pos_ = {pos_.x + n * step.x, pos_.y + n * step.y};
    }
  } else if (moves) {
    const Vec2 to = Target(first, pos_);
    if (mode_ == Mode::Drill) {
      if (Error e = NeedTool("drills a hole", true)) return e;
      pos_ = to;
      drilled_ = true;
      Start();
      const Tool& t = tools_.at(tool_);
      sink_.Disc(Layer(), Out(pos_), t.diameter * (t.unitUm / reportUm_) / 2, nullptr);
      if (!sink_.Going()) stop = true;
    } else if (mode_ == Mode::Rapid) {
      pos_ = to;
      pathOpen_ = false;
    } else {
      if (Error e = NeedTool("routes a path", false)) return e;
      const Vec2 from = pos_;
      pos_ = to;
      if (!pathOpen_) {
        pathOpen_ = true;
        Shape("route", from, stop);
      }
    }
  }
  if (canned) Shape("text", pos_, stop);
  if (plunge && !pathOpen_) {
    if (Error e = NeedTool("routes a path", false)) return e;
    pathOpen_ = true;
    Shape("route", pos_, stop);
  }
  if (lift) pathOpen_ = false;
  if (end) stop = true;
  return {};
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Error ExcellonReader::Walk(const std::string& path, LayoutSink& sink) const {
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  if (!S_ISREG(st.st_mode)) return SystemError(ErrorCode::ListNotRegular, path, 0);

  ExcellonWalk walk(path, sink);
  const std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
  std::string line;
  line.reserve(kMaxLineBytes);
  long long number = 1;
  bool afterCr = false;  // a line feed next is the same line end
  bool stop = false;
  for (;;) {
    const ssize_t got = ::read(file.fd, chunk.get(), kChunkBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[static_cast<std::size_t>(i)];
      if (afterCr) {
        afterCr = false;
        if (c == '\n') continue;
      }
      if (c == '\n' || c == '\r') {
        if (Error e = walk.Line(line, number, stop)) return e;
        if (stop) {
          walk.Finish();
          return {};
        }
        line.clear();
        ++number;
        afterCr = c == '\r';
      } else if (line.size() == kMaxLineBytes) {
        return Error::LayoutInvalid(path, "has a line longer than " + std::to_string(kMaxLineBytes) + " characters",
                                    number, Error::Where::Line);
      } else {
        line += c;
      }
    }
  }
  if (!line.empty()) {
    if (Error e = walk.Line(line, number, stop)) return e;
  }
  walk.Finish();
  return {};
}

}  // namespace halvex
