#include "layout/dxf.h"

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "layout/layoutwriter.h"

namespace halvex {

double DxfUnitMicrometres(long long code) {
  // AutoCAD's unit codes 0 to 24; the US survey units are defined through
  // the metre (1 survey foot = 1200/3937 m).
  static constexpr double kUm[] = {
      0,                      // 0 unitless
      25400,                  // 1 inch
      304800,                 // 2 foot
      1609344e3,              // 3 mile
      1e3,                    // 4 millimetre
      1e4,                    // 5 centimetre
      1e6,                    // 6 metre
      1e9,                    // 7 kilometre
      0.0254,                 // 8 microinch
      25.4,                   // 9 mil
      914400,                 // 10 yard
      1e-4,                   // 11 angstrom
      1e-3,                   // 12 nanometre
      1,                      // 13 micrometre
      1e5,                    // 14 decimetre
      1e7,                    // 15 decametre
      1e8,                    // 16 hectometre
      1e15,                   // 17 gigametre
      1.495978707e17,         // 18 astronomical unit
      9.4607304725808e21,     // 19 light year
      3.0856775814913673e22,  // 20 parsec
      1200e6 / 3937,          // 21 US survey foot
      100e6 / 3937,           // 22 US survey inch
      3600e6 / 3937,          // 23 US survey yard
      6336000e6 / 3937,       // 24 US survey mile
  };
  if (code < 0 || code >= static_cast<long long>(std::size(kUm))) return -1;
  return kUm[code];
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::string_view kBinarySentinel = "AutoCAD Binary DXF";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A value as an error message shows it: quoted, at most 40 bytes, control
// bytes as '?'.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (s.size() > 40) out += "...";
  return out + "\"";
}

bool WholeNumber(std::string_view s, long long& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  const auto result = std::from_chars(s.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

bool FiniteNumber(std::string_view s, double& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  const auto result = fast_float::from_chars(s.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// cos and sin of an angle in degrees, exact at the multiples of 90.
void CosSin(double degrees, double& c, double& s) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360;
  if (d == 0 || d == 90 || d == 180 || d == 270) {
    const int quarter = static_cast<int>(d / 90);
    static constexpr double kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
    c = kCos[quarter];
    s = kSin[quarter];
    return;
  }
  const double radians = d * (3.14159265358979323846 / 180);
  c = std::cos(radians);
  s = std::sin(radians);
}

// A file's lines through a buffer of fixed size; each line without its line
// end (LF or CRLF) and trimmed of blanks.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path) {}
  ~LineReader() {
    if (fd_ >= 0) close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  [[nodiscard]] Error Open() {
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return SystemError(ErrorCode::CircleListUnreadable, path_, errno);
    struct stat st {};
    if (fstat(fd_, &st) != 0) return SystemError(ErrorCode::CircleListUnreadable, path_, errno);
    if (!S_ISREG(st.st_mode)) return SystemError(ErrorCode::ListNotRegular, path_, 0);
    // A small file takes a small buffer (a file that grows is read in more
    // reads of it).
    const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    buffer_.resize(size < kChunk ? size + 1 : kChunk);
    return Fill();
  }
  // Whether the file's first bytes are `prefix` (as far as the first chunk
  // holds them).
  bool StartsWith(std::string_view prefix) const {
    return std::string_view(buffer_.data() + pos_, end_ - pos_).starts_with(prefix);
  }
  // The next line into `line`, valid until the next call; `got` false at the
  // end of the file. LayoutInvalid for a line longer than kMaxLine.
  [[nodiscard]] Error Next(bool& got, std::string_view& line) {
    got = false;
    line_.clear();
    bool any = false;
    for (;;) {
      if (pos_ == end_) {
        if (eof_) break;
        if (Error e = Fill()) return e;
        continue;
      }
      const char* start = buffer_.data() + pos_;
      const void* newline = std::memchr(start, '\n', end_ - pos_);
      const std::size_t n = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) : end_ - pos_;
      any = true;
      // One byte over for a CR before the LF.
      if (line_.size() + n > DxfReader::kMaxLine + 1) return TooLong();
      line_.append(start, n);
      pos_ += n;
      if (newline) {
        ++pos_;
        break;
      }
    }
    if (!any) return {};
    ++number_;
    // A UTF-8 byte order mark, which editors on Windows put first, is no
    // part of the first group code.
    if (number_ == 1 && line_.starts_with(kByteOrderMark)) line_.erase(0, kByteOrderMark.size());
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() > DxfReader::kMaxLine) {
      --number_;
      return TooLong();
    }
    got = true;
    line = Trim(line_);
    return {};
  }
  // The lines read so far.
  long long Number() const { return number_; }

 private:
  [[nodiscard]] Error Fill() {
    ssize_t n = 0;
    do {
      n = read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return SystemError(ErrorCode::CircleListUnreadable, path_, errno);
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    eof_ = n == 0;
    return {};
  }
  Error TooLong() const {
    return Error::LayoutInvalid(path_, "has a line longer than " + std::to_string(DxfReader::kMaxLine) + " bytes",
                                number_ + 1, Error::Where::Line);
  }

  const std::string& path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::string line_;
  long long number_ = 0;
};

// What an entity's kind makes of it.
enum class Kind { Circle, Insert, LwPolyline, Polyline, Vertex, SeqEnd, Other, Shape };

Kind KindOf(std::string_view name) {
  if (name == "CIRCLE") return Kind::Circle;
  if (name == "INSERT") return Kind::Insert;
  if (name == "LWPOLYLINE") return Kind::LwPolyline;
  if (name == "POLYLINE") return Kind::Polyline;
  if (name == "VERTEX") return Kind::Vertex;
  if (name == "SEQEND") return Kind::SeqEnd;
  for (const std::string_view drawsNothing : {"POINT", "TEXT", "MTEXT", "ATTDEF", "ATTRIB", "VIEWPORT"}) {
    if (name == drawsNothing) return Kind::Other;
  }
  return Kind::Shape;
}

// The groups of one entity that the reader uses; DXF's defaults where the
// entity leaves a group out.
struct Entity {
  std::string kind;
  Kind what = Kind::Shape;
  long long line = 0;  // of its "0"
  std::string layer = "0";
  // Its first point (a HATCH's first boundary point: its first 10 is the
  // elevation).
  Vec2 point;
  bool bPoint = false;
  int nTens = 0;
  Vec2 extrusion;
  double extrusionZ = 1;
  bool bPaperSpace = false;
  double radius = 0;
  bool bRadius = false;
  std::string block;  // INSERT
  double sx = 1, sy = 1, angle = 0, columnSpacing = 0, rowSpacing = 0;
  long long columns = 1, rows = 1;
  long long flags = 0;   // 70 of a polyline or vertex
  long long count = -1;  // 90 of an LWPOLYLINE
  bool bWidth = false;
};

// How an entity's object coordinate system lies: as the drawing's, mirrored
// in x (the extrusion (0, 0, -1), which AutoCAD writes for mirrored
// objects), or out of the XY plane.
enum class Plane { Same, MirroredX, Tilted };

Plane PlaneOf(const Entity& e) {
  const double z = std::abs(e.extrusionZ);
  if (!(z > 0) || std::abs(e.extrusion.x) > 1e-12 * z || std::abs(e.extrusion.y) > 1e-12 * z) return Plane::Tilted;
  return e.extrusionZ > 0 ? Plane::Same : Plane::MirroredX;
}

// One walk of a file: the pair at hand (code_, value_, at line_), and the
// sections, blocks and entities read from it.
class DxfWalk {
 public:
  DxfWalk(const std::string& path, LineReader& in, LayoutSink& sink) : path_(path), in_(in), sink_(sink) {}

  [[nodiscard]] Error Run() {
    if (Error e = Advance()) return e;
    for (;;) {
      if (stopped_) return {};
      if (end_) {
        if (in_.Number() == 0) return Error::LayoutInvalid(path_, "is empty", 0, Error::Where::Nowhere);
        return Invalid("ends without its EOF", in_.Number());
      }
      if (code_ != 0) return Invalid("has group code " + std::to_string(code_) + " where a SECTION was due");
      if (value_ == "EOF") break;
      if (value_ != "SECTION") return Invalid("has " + Quoted(value_) + " where a SECTION was due");
      const long long at = line_;
      if (Error e = Advance()) return e;
      if (end_ || code_ != 2) return Invalid("has a SECTION without its name", at);
      const std::string name(value_);
      if (Error e = Advance()) return e;
      Error e;
      if (name == "HEADER") {
        e = Header(at);
      } else if (name == "BLOCKS") {
        e = Blocks();
      } else if (name == "ENTITIES") {
        e = Entities(at);
      } else {
        e = SkipSection(name);
      }
      if (e) return e;
    }
    // Only the ENTITIES section is drawn, also when there is none.
    TellUnit();
    if (!bEntities_) {
      sink_.TopCell(kDxfEntitiesCell);
      sink_.BeginCell(kDxfEntitiesCell);
    }
    return {};
  }

 private:
  Error Invalid(std::string what, long long line) const {
    return Error::LayoutInvalid(path_, std::move(what), line, Error::Where::Line);
  }
  Error Invalid(std::string what) const { return Invalid(std::move(what), line_); }
  Error EndsInside(const std::string& where) const {
    return Invalid("ends inside " + where, std::max(in_.Number(), 1LL));
  }

  // The next pair, comments (999) passed over; end_ when the file ends
  // before its group code.
  [[nodiscard]] Error Advance() {
    for (;;) {
      bool got = false;
      std::string_view text;
      if (Error e = in_.Next(got, text)) return e;
      if (!got) {
        end_ = true;
        value_ = {};
        return {};
      }
      line_ = in_.Number();
      long long code = 0;
      if (!WholeNumber(text, code) || code < std::numeric_limits<int>::min() ||
          code > std::numeric_limits<int>::max()) {
        return Invalid("has a group code that is not a whole number (" + Quoted(text) + ")");
      }
      code_ = static_cast<int>(code);
      if (Error e = in_.Next(got, value_)) return e;
      if (!got) return Invalid("ends after group code " + std::to_string(code_) + ", without its value");
      if (code_ != 999) return {};
    }
  }

  [[nodiscard]] Error Real(double& value) const {
    if (FiniteNumber(value_, value)) return {};
    return Invalid("has group " + std::to_string(code_) + " with " + Quoted(value_) + ", which is not a finite number",
                   line_ + 1);
  }
  [[nodiscard]] Error Whole(long long& value, long long lo, long long hi) const {
    if (WholeNumber(value_, value) && value >= lo && value <= hi) return {};
    return Invalid("has group " + std::to_string(code_) + " with " + Quoted(value_) +
                       ", which is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi),
                   line_ + 1);
  }
  static constexpr long long kInt16Lo = -32768, kInt16Hi = 32767;

  bool Going() {
    if (!sink_.Going()) stopped_ = true;
    return !stopped_;
  }

  void TellUnit(double um = 0) {
    if (bUnitTold_) return;
    bUnitTold_ = true;
    sink_.Unit(um);
  }

  [[nodiscard]] Error Header(long long at) {
    if (bUnitTold_) return Invalid("has a HEADER section after its blocks or entities", at);
    std::string variable;
    long long units = 0, unitsLine = 0;
    for (;;) {
      if (end_) return EndsInside("its HEADER section");
      if (code_ == 0) {
        if (value_ == "ENDSEC") break;
        return Invalid("has " + Quoted(value_) + " inside its HEADER section");
      }
      if (code_ == 9) {
        variable.assign(value_);
      } else if (code_ == 70 && variable == "$INSUNITS") {
        if (Error e = Whole(units, kInt16Lo, kInt16Hi)) return e;
        unitsLine = line_ + 1;
      }
      if (Error e = Advance()) return e;
    }
    const double um = DxfUnitMicrometres(units);
    if (um < 0) return Invalid("has a $INSUNITS of " + std::to_string(units) + ", which names no unit", unitsLine);
    TellUnit(um);
    return Advance();
  }

  [[nodiscard]] Error SkipSection(const std::string& name) {
    for (;;) {
      if (end_) return EndsInside("its " + Quoted(name) + " section");
      if (code_ == 0 && value_ == "ENDSEC") return Advance();
      if (code_ == 0 && (value_ == "EOF" || value_ == "SECTION")) {
        return Invalid("has " + std::string(value_) + " inside its " + Quoted(name) + " section");
      }
      if (Error e = Advance()) return e;
    }
  }

  [[nodiscard]] Error Blocks() {
    for (;;) {
      if (stopped_) return {};
      if (end_) return EndsInside("its BLOCKS section");
      if (code_ != 0) return Invalid("has group code " + std::to_string(code_) + " where a BLOCK was due");
      if (value_ == "ENDSEC") return Advance();
      if (value_ == "ENDBLK") return Invalid("has an ENDBLK without its BLOCK");
      if (value_ != "BLOCK") return Invalid("has " + Quoted(value_) + " outside a block in its BLOCKS section");
      if (Error e = Block()) return e;
    }
  }

  [[nodiscard]] Error Block() {
    const long long at = line_;
    std::string name, otherName;
    Vec2 base;
    for (;;) {
      if (Error e = Advance()) return e;
      if (end_) return EndsInside("a BLOCK");
      if (code_ == 0) break;
      if (code_ == 2) name.assign(value_);
      if (code_ == 3) otherName.assign(value_);
      if (code_ == 10) {
        if (Error e = Real(base.x)) return e;
      }
      if (code_ == 20) {
        if (Error e = Real(base.y)) return e;
      }
    }
    if (name.empty()) name = std::move(otherName);
    if (name.empty()) return Invalid("has a BLOCK without its name", at);
    TellUnit();
    sink_.BeginCell(name);
    if (Error e = EntityList(base, &name)) return e;
    if (stopped_) return {};
    // The ENDBLK's own groups.
    do {
      if (Error e = Advance()) return e;
    } while (!end_ && code_ != 0);
    return {};
  }

  [[nodiscard]] Error Entities(long long at) {
    if (bEntities_) return Invalid("has a second ENTITIES section", at);
    bEntities_ = true;
    TellUnit();
    sink_.TopCell(kDxfEntitiesCell);
    sink_.BeginCell(kDxfEntitiesCell);
    if (Error e = EntityList(Vec2{}, nullptr)) return e;
    if (stopped_) return {};
    return Advance();
  }

  // The entities up to the ENDBLK of `block`, or up to the ENDSEC of the
  // ENTITIES section when `block` is null; the pair at hand is then that
  // ENDBLK or ENDSEC. Coordinates are told relative to `base`.
  [[nodiscard]] Error EntityList(Vec2 base, const std::string* block) {
    const std::string where = block ? "block " + Quoted(*block) : std::string("its ENTITIES section");
    for (;;) {
      if (stopped_) return {};
      if (end_) return EndsInside(where);
      if (code_ != 0) return Invalid("has group code " + std::to_string(code_) + " where an entity was due");
      if (value_ == (block ? "ENDBLK" : "ENDSEC")) return {};
      if (value_ == "ENDBLK") return Invalid("has an ENDBLK without its BLOCK");
      if (value_ == "BLOCK") return Invalid("has a BLOCK inside " + where);
      if (value_ == "ENDSEC" || value_ == "EOF" || value_ == "SECTION") {
        return Invalid("has " + std::string(value_) + " inside " + where + (block ? ", which has no ENDBLK" : ""));
      }
      if (value_.empty()) return Invalid("has an entity without its kind");
      if (Error e = OneEntity(base, block != nullptr)) return e;
    }
  }

  // The groups of the entity whose "0" is at hand, up to the next "0".
  // LWPOLYLINE and VERTEX coordinates go to vertices_.
  [[nodiscard]] Error Gather(Entity& e) {
    e.line = line_;
    e.kind.assign(value_);
    e.what = KindOf(e.kind);
    const int pointAt = e.kind == "HATCH" ? 1 : 0;
    const bool lw = e.what == Kind::LwPolyline, vertex = e.what == Kind::Vertex;
    const bool poly = lw || vertex || e.what == Kind::Polyline;
    if (vertex && !PushVertex()) return TooManyVertices();
    for (;;) {
      if (Error err = Advance()) return err;
      if (end_ || code_ == 0) return {};
      Error err;
      switch (code_) {
        case 8:
          e.layer.assign(value_);
          break;
        case 10:
          if (lw) {
            if (!PushVertex()) return TooManyVertices();
            err = Real(vertices_.back().x);
          } else if (vertex) {
            err = Real(vertices_.back().x);
          } else if (e.nTens == pointAt) {
            err = Real(e.point.x);
          }
          ++e.nTens;
          break;
        case 20:
          if (lw || vertex) {
            if (vertices_.empty()) return Invalid("has a y (group 20) before its x (group 10)");
            err = Real(vertices_.back().y);
          } else if (e.nTens == pointAt + 1 && !e.bPoint) {
            err = Real(e.point.y);
            e.bPoint = true;
          }
          break;
        case 67:
          if (e.what != Kind::Vertex) {
            long long space = 0;
            err = Whole(space, kInt16Lo, kInt16Hi);
            e.bPaperSpace = space == 1;
          }
          break;
        case 210:
          err = Real(e.extrusion.x);
          break;
        case 220:
          err = Real(e.extrusion.y);
          break;
        case 230:
          err = Real(e.extrusionZ);
          break;
        default:
          err = KindGroup(e, poly);
          break;
      }
      if (err) return err;
    }
  }

  // A group whose meaning depends on the kind.
  [[nodiscard]] Error KindGroup(Entity& e, bool poly) {
    double d = 0;
    if (e.what == Kind::Circle && code_ == 40) {
      e.bRadius = true;
      return Real(e.radius);
    }
    if (e.what == Kind::Insert) {
      switch (code_) {
        case 2:
          e.block.assign(value_);
          return {};
        case 41:
          return Real(e.sx);
        case 42:
          return Real(e.sy);
        case 44:
          return Real(e.columnSpacing);
        case 45:
          return Real(e.rowSpacing);
        case 50:
          return Real(e.angle);
        case 70:
          return Whole(e.columns, kInt16Lo, kInt16Hi);
        case 71:
          return Whole(e.rows, kInt16Lo, kInt16Hi);
        default:
          return {};
      }
    }
    if (!poly) return {};
    switch (code_) {
      case 40:
      case 41:
      case 43:
        if (Error err = Real(d)) return err;
        e.bWidth = e.bWidth || d != 0;
        return {};
      case 42:
        if (e.what == Kind::Polyline) return {};
        if (Error err = Real(d)) return err;
        if (d != 0 && !vertices_.empty()) bLastArc_ = true;
        return {};
      case 70:
        return Whole(e.flags, kInt16Lo, kInt16Hi);
      case 90:
        if (e.what != Kind::LwPolyline) return {};
        return Whole(e.count, 0, std::numeric_limits<std::int32_t>::max());
      default:
        return {};
    }
  }

  bool PushVertex() {
    if (vertices_.size() >= DxfReader::kMaxVertices) return false;
    vertices_.push_back(Vec2{});
    bArcsBeforeLast_ = bArcsBeforeLast_ || bLastArc_;
    bLastArc_ = false;
    return true;
  }
  Error TooManyVertices() const {
    return Invalid("has a polyline of more than " + std::to_string(DxfReader::kMaxVertices) + " vertices");
  }
  void ClearVertices() {
    vertices_.clear();
    bArcsBeforeLast_ = bLastArc_ = false;
  }

  // `p` in the block's coordinates: relative to its base point.
  [[nodiscard]] Error Relative(Vec2& p, Vec2 base, long long line) const {
    p.x -= base.x;
    p.y -= base.y;
    if (std::isfinite(p.x) && std::isfinite(p.y)) return {};
    return Invalid("has a point too far from its block's base point to be told", line);
  }

  [[nodiscard]] Error OneEntity(Vec2 base, bool inBlock) {
    Entity e;
    ClearVertices();
    if (KindOf(value_) == Kind::Vertex) return Invalid("has a VERTEX outside a POLYLINE");
    if (Error err = Gather(e)) return err;
    if (e.what == Kind::Polyline) {
      if (Error err = PolylineVertices(e)) return err;
    }
    if (!inBlock && e.bPaperSpace) {
      // Drawn on a sheet, not in the model.
      sink_.Other("paper space entity");
      Going();
      return {};
    }
    const Plane plane = PlaneOf(e);
    // Of the kinds whose points are in object coordinates, those that the
    // reader places or reports.
    const bool objectCoordinates = e.what == Kind::Circle || e.what == Kind::Insert || e.what == Kind::LwPolyline ||
                                   (e.what == Kind::Polyline && !(e.flags & (8 | 16 | 64))) || e.kind == "ARC" ||
                                   e.kind == "SOLID" || e.kind == "TRACE";
    if (plane == Plane::MirroredX && objectCoordinates) {
      e.point.x = -e.point.x;
      for (Vec2& v : vertices_) v.x = -v.x;
    }
    const LayerRef layer{0, 0, e.layer};
    switch (e.what) {
      case Kind::SeqEnd:
        break;  // the end of an INSERT's attributes
      case Kind::Other:
        sink_.Other(e.kind);
        break;
      case Kind::Circle:
        if (!e.bRadius) return Invalid("has a CIRCLE without its radius", e.line);
        if (e.radius < 0) return Invalid("has a CIRCLE of negative radius", e.line);
        if (Error err = Relative(e.point, base, e.line)) return err;
        if (plane == Plane::Tilted) {
          sink_.Shape(layer, "CIRCLE not in the XY plane", e.point, nullptr);
        } else {
          sink_.Disc(layer, e.point, e.radius, nullptr);
        }
        break;
      case Kind::Insert:
        if (Error err = Insert(e, plane, base)) return err;
        break;
      case Kind::LwPolyline:
        if (e.count >= 0 && static_cast<std::size_t>(e.count) != vertices_.size()) {
          return Invalid("has an LWPOLYLINE of " + std::to_string(vertices_.size()) + " vertices that says it has " +
                             std::to_string(e.count),
                         e.line);
        }
        if (Error err = Polyline(e, plane, layer, base)) return err;
        break;
      case Kind::Polyline:
        if (Error err = Polyline(e, plane, layer, base)) return err;
        break;
      case Kind::Vertex:
      case Kind::Shape:
        if (Error err = Relative(e.point, base, e.line)) return err;
        sink_.Shape(layer, e.kind, e.point, nullptr);
        break;
    }
    Going();
    return {};
  }

  [[nodiscard]] Error Insert(Entity& e, Plane plane, Vec2 base) {
    if (e.block.empty()) return Invalid("has an INSERT without its block's name", e.line);
    if (e.sx == 0 || e.sy == 0) return Invalid("has an INSERT with a scale factor of 0", e.line);
    if (e.columns < 0 || e.rows < 0) return Invalid("has an INSERT with a negative column or row count", e.line);
    if (Error err = Relative(e.point, base, e.line)) return err;
    if (plane == Plane::Tilted) {
      sink_.Shape(LayerRef{0, 0, e.layer}, "INSERT not in the XY plane", e.point, nullptr);
      return {};
    }
    if (plane == Plane::MirroredX) {
      // x -> -x after the placement: the same as a placement turned the other
      // way with its x scale and column spacing negated (the point is done).
      e.angle = -e.angle;
      e.sx = -e.sx;
      e.columnSpacing = -e.columnSpacing;
    }
    // The INSERT maps p to at + R(angle) S(sx, sy) p. A negative sx and sy
    // are a half turn; one of them negative is a mirror in x (y -> -y) after
    // a half turn when it is sx.
    Placement p;
    p.at = e.point;
    p.mag = std::abs(e.sx);
    p.magY = std::abs(e.sy) != p.mag ? std::abs(e.sy) : 0;
    p.bMirrorX = (e.sx < 0) != (e.sy < 0);
    p.angleDeg = e.angle;
    if (e.sx < 0) p.angleDeg = e.angle >= 180 ? e.angle - 180 : e.angle + 180;
    const long long columns = std::max(e.columns, 1LL), rows = std::max(e.rows, 1LL);
    if (columns == 1 && rows == 1) {
      sink_.Place(e.block, p, nullptr);
      return {};
    }
    // The array's spacing is in the parent's units, turned with the INSERT.
    double c = 1, s = 0;
    CosSin(e.angle, c, s);
    Repetition repetition;
    repetition.n = columns;
    repetition.m = rows;
    repetition.a = Vec2{c * e.columnSpacing, s * e.columnSpacing};
    repetition.b = Vec2{-s * e.rowSpacing, c * e.rowSpacing};
    sink_.Place(e.block, p, &repetition);
    return {};
  }

  // A POLYLINE's VERTEX entities up to and with its SEQEND, into vertices_;
  // the POLYLINE itself is gathered in `e`. Its kind names what else than
  // a 2D polyline it is: 8 a 3D polyline, 16 a polygon mesh, 64 a polyface
  // mesh, 2 and 4 a fitted curve (whose vertices are not the curve).
  [[nodiscard]] Error PolylineVertices(Entity& e) {
    ClearVertices();
    for (;;) {
      if (end_) return Invalid("has a POLYLINE without its SEQEND", e.line);
      if (value_ == "SEQEND") break;
      if (value_ != "VERTEX") return Invalid("has " + Quoted(value_) + " inside a POLYLINE, before its SEQEND");
      Entity vertex;
      if (Error err = Gather(vertex)) return err;
      e.bWidth = e.bWidth || vertex.bWidth;
    }
    Entity seqEnd;
    if (Error err = Gather(seqEnd)) return err;
    if (e.flags & 64) {
      e.kind = "POLYFACE MESH";
    } else if (e.flags & 16) {
      e.kind = "POLYGON MESH";
    } else if (e.flags & 8) {
      e.kind = "3D POLYLINE";
    } else if (e.flags & 6) {
      e.kind = "POLYLINE with a fitted curve";
    }
    return {};
  }

  // vertices_ as a polygon when the polyline is closed (bit 1 of its flags,
  // or its last vertex back on its first) and straight; a shape otherwise.
  [[nodiscard]] Error Polyline(const Entity& e, Plane plane, const LayerRef& layer, Vec2 base) {
    for (Vec2& v : vertices_) {
      if (Error err = Relative(v, base, e.line)) return err;
    }
    std::size_t n = vertices_.size();
    const Vec2 first = n ? vertices_.front() : Vec2{};
    if (plane == Plane::Tilted) {
      sink_.Shape(layer, e.kind + " not in the XY plane", first, nullptr);
      return {};
    }
    if (e.kind != "LWPOLYLINE" && e.kind != "POLYLINE") {
      sink_.Shape(layer, e.kind, first, nullptr);
      return {};
    }
    bool closed = (e.flags & 1) != 0;
    const bool backToFirst = n >= 2 && vertices_[n - 1].x == first.x && vertices_[n - 1].y == first.y;
    const bool arcs = bArcsBeforeLast_ || (closed && bLastArc_);
    if (backToFirst && (closed || n >= 4)) {
      closed = true;
      --n;
    }
    if (closed && arcs) {
      sink_.Shape(layer, e.kind + " with arcs", first, nullptr);
    } else if (closed && e.bWidth) {
      sink_.Shape(layer, e.kind + " with width", first, nullptr);
    } else if (closed && n >= 3) {
      sink_.Polygon(layer, vertices_.data(), n, nullptr);
    } else {
      sink_.Shape(layer, e.kind, first, nullptr);
    }
    return {};
  }

  const std::string& path_;
  LineReader& in_;
  LayoutSink& sink_;
  int code_ = 0;
  std::string_view value_;
  long long line_ = 0;
  bool end_ = false;
  bool stopped_ = false;
  bool bUnitTold_ = false;
  bool bEntities_ = false;
  std::vector<Vec2> vertices_;
  bool bArcsBeforeLast_ = false, bLastArc_ = false;
};

}  // namespace

Error DxfReader::Walk(const std::string& path, LayoutSink& sink) const {
  LineReader in(path);
  if (Error e = in.Open()) return e;
  if (in.StartsWith(kBinarySentinel)) {
    return Error::LayoutInvalid(path, "is a binary DXF, which this reader does not read (save it as ASCII DXF)", 1,
                                Error::Where::Line);
  }
  DxfWalk walk(path, in, sink);
  return walk.Run();
}

namespace {

class DxfLayoutEncoder final : public LayoutEncoder {
 public:
  std::string Begin() override {
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$INSUNITS\n70\n13\n0\nENDSEC\n"
           "0\nSECTION\n2\nENTITIES\n";
  }

  Error Discs(const DiscUm* discs, std::size_t count, std::string& out) override {
    for (std::size_t i = 0; i < count; ++i) {
      const DiscUm& d = discs[i];
      if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.r)) {
        return Error::LayoutUnwritable("", "a disc's centre or radius is not a finite number");
      }
      if (d.r < 0) return Error::LayoutUnwritable("", "a disc's radius is negative");
    }
    for (std::size_t i = 0; i < count; ++i) {
      out += "0\nCIRCLE\n8\n0\n10\n";
      Number(discs[i].x, out);
      out += "\n20\n";
      Number(discs[i].y, out);
      out += "\n40\n";
      Number(discs[i].r, out);
      out += '\n';
    }
    return {};
  }

  std::string End() override { return "0\nENDSEC\n0\nEOF\n"; }

 private:
  // The shortest text that reads back as the same double.
  static void Number(double value, std::string& out) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
  }
};

}  // namespace

std::unique_ptr<LayoutEncoder> DxfEncoder() { return std::make_unique<DxfLayoutEncoder>(); }

}  // namespace halvex
