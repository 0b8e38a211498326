#include "layout/gdsii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "layout/layoutwriter.h"

namespace halvex {

namespace {

// Record types, the third byte of a record.
enum RecordType : std::uint8_t {
  kHeader = 0x00,
  kBgnLib = 0x01,
  kLibName = 0x02,
  kUnits = 0x03,
  kEndLib = 0x04,
  kBgnStr = 0x05,
  kStrName = 0x06,
  kEndStr = 0x07,
  kBoundary = 0x08,
  kPath = 0x09,
  kSref = 0x0A,
  kAref = 0x0B,
  kText = 0x0C,
  kLayer = 0x0D,
  kDatatype = 0x0E,
  kXy = 0x10,
  kEndEl = 0x11,
  kSname = 0x12,
  kColRow = 0x13,
  kNode = 0x15,
  kTextType = 0x16,
  kStrans = 0x1A,
  kMag = 0x1B,
  kAngle = 0x1C,
  kNodeType = 0x2A,
  kBox = 0x2D,
  kBoxType = 0x2E,
};

// Data types, the fourth byte.
enum DataType : std::uint8_t { kNoData = 0, kBits = 1, kInt16 = 2, kInt32 = 3, kReal8 = 5, kAscii = 6 };

// A record's length is a 16-bit count of its bytes, its 4-byte head included.
constexpr std::size_t kMaxRecord = 65535;
constexpr std::size_t kMaxPoints = (kMaxRecord - 4) / 8;

// STRANS bits: reflection about x before the rest; magnification and angle
// that ignore those of the placements above.
constexpr std::uint16_t kReflect = 0x8000, kAbsoluteMag = 0x0004, kAbsoluteAngle = 0x0002;

const char* NameOf(std::uint8_t type) {
  switch (type) {
    case kBoundary: return "BOUNDARY";
    case kPath: return "PATH";
    case kSref: return "SREF";
    case kAref: return "AREF";
    case kText: return "TEXT";
    case kNode: return "NODE";
    case kBox: return "BOX";
    case kLayer: return "LAYER";
    case kDatatype: return "DATATYPE";
    case kTextType: return "TEXTTYPE";
    case kNodeType: return "NODETYPE";
    case kBoxType: return "BOXTYPE";
    case kXy: return "XY";
    case kSname: return "SNAME";
    case kColRow: return "COLROW";
    case kStrans: return "STRANS";
    case kMag: return "MAG";
    case kAngle: return "ANGLE";
    default: return "?";
  }
}

std::uint16_t Unsigned16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::int16_t Signed16(const std::uint8_t* p) { return static_cast<std::int16_t>(Unsigned16(p)); }
std::int32_t Signed32(const std::uint8_t* p) {
  const std::uint32_t u = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  return static_cast<std::int32_t>(u);
}

struct Record {
  std::uint8_t type = 0, dataType = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // the bytes after the head
  long long at = 0;      // the record's offset in the file
};

// A string record's text, without the NUL that pads it to an even length.
std::string_view TextOf(const Record& r) {
  std::size_t n = r.size;
  while (n > 0 && r.data[n - 1] == 0) --n;
  return {reinterpret_cast<const char*>(r.data), n};
}

// A file's records through a buffer of fixed size, read in large chunks; a
// record holds at most 64 KiB, so one always fits whole.
class RecordStream {
 public:
  explicit RecordStream(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer)) {}

  enum class Got { Record, End, Invalid, Unreadable };
  // The next record (its data valid until the next call); End when no byte
  // is left; Invalid with `what` for a record the format does not allow.
  Got Next(Record& record, const char*& what) {
    record.at = Offset();
    if (!Have(1)) return errno_ ? Got::Unreadable : Got::End;
    if (!Have(4)) return Past(what);
    const std::uint8_t* head = buffer_.get() + pos_;
    const std::size_t length = Unsigned16(head);
    if (length < 4) {
      what = "has a record shorter than its 4-byte head";
      return Got::Invalid;
    }
    if (length % 2 != 0) {
      what = "has a record of odd length";
      return Got::Invalid;
    }
    if (!Have(length)) return Past(what);
    head = buffer_.get() + pos_;
    record.type = head[2];
    record.dataType = head[3];
    record.data = head + 4;
    record.size = length - 4;
    pos_ += length;
    return Got::Record;
  }
  // The offset of the next byte.
  long long Offset() const { return base_ + static_cast<long long>(pos_); }
  int Errno() const { return errno_; }

 private:
  Got Past(const char*& what) {
    if (errno_) return Got::Unreadable;
    what = "has a record that runs past the end of the file";
    return Got::Invalid;
  }
  // True when `need` bytes from pos_ are in the buffer, reading more as
  // needed; false at the end of the file or when a read fails (errno_).
  bool Have(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    if (pos_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
      base_ += static_cast<long long>(pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < need && !bEnd_) {
      const ssize_t got = ::read(fd_, buffer_.get() + end_, kBuffer - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        errno_ = errno;
        return false;
      }
      if (got == 0) bEnd_ = true;
      end_ += static_cast<std::size_t>(got);
    }
    return end_ >= need;
  }

  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  int fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  long long base_ = 0;  // the offset of buffer_[0]
  bool bEnd_ = false;
  int errno_ = 0;
};

// The element being read, from its first record to its ENDEL.
struct Element {
  std::uint8_t kind = 0;
  bool bLayer = false, bXy = false, bName = false, bColRow = false;
  LayerRef layer;
  std::vector<Vec2> xy;
  std::string sName;
  int nColumns = 0, nRows = 0;
  std::uint16_t strans = 0;
  double mag = 1, angleDeg = 0;
};

// The records in order: a library holds structures, a structure elements.
class Walker {
 public:
  Walker(const std::string& path, LayoutSink& sink) : path_(path), sink_(sink) {
    element_.xy.reserve(kMaxPoints);
  }

  Error Run(RecordStream& stream) {
    Record r;
    const char* what = "";
    for (bool first = true;; first = false) {
      switch (stream.Next(r, what)) {
        case RecordStream::Got::Unreadable: return SystemError(ErrorCode::CircleListUnreadable, path_, stream.Errno());
        case RecordStream::Got::End:
          if (first) return Invalid("is empty", 0);
          return Invalid("ends before its ENDLIB record", stream.Offset());
        case RecordStream::Got::Invalid:
          return Invalid(first ? "does not begin with a GDSII HEADER record" : what, r.at);
        case RecordStream::Got::Record: break;
      }
      if (first && r.type != kHeader) return Invalid("does not begin with a GDSII HEADER record", 0);
      if (r.type == kEndLib) {
        if (state_ != State::Library) return Invalid("has its ENDLIB record inside a structure", r.at);
        return {};
      }
      if (Error e = Take(r)) return e;
      if (!sink_.Going()) return {};
    }
  }

 private:
  enum class State { Library, StructureBegun, Structure, Element };

  Error Invalid(std::string what, long long at) const {
    return Error::LayoutInvalid(path_, std::move(what), at, Error::Where::Byte);
  }

  Error Take(const Record& r) {
    switch (r.type) {
      case kUnits: return Units(r);
      case kBgnStr:
        if (state_ != State::Library) return Misplaced(r);
        if (!bUnit_) return Invalid("has a structure before its UNITS record", r.at);
        state_ = State::StructureBegun;
        return {};
      case kStrName:
        if (state_ != State::StructureBegun) return Invalid("has a STRNAME record that does not follow a BGNSTR", r.at);
        state_ = State::Structure;
        sink_.BeginCell(TextOf(r));
        return {};
      case kEndStr:
        if (state_ != State::Structure) return Misplaced(r);
        state_ = State::Library;
        return {};
      case kBoundary:
      case kPath:
      case kSref:
      case kAref:
      case kText:
      case kNode:
      case kBox:
        if (state_ != State::Structure) return Misplaced(r);
        state_ = State::Element;
        Begin(r.type);
        return {};
      case kLayer:
      case kDatatype:
      case kTextType:
      case kNodeType:
      case kBoxType:
      case kXy:
      case kSname:
      case kColRow:
      case kStrans:
      case kMag:
      case kAngle:
        if (state_ != State::Element) {
          return Invalid(std::string("has a ") + NameOf(r.type) + " record outside an element", r.at);
        }
        return Property(r);
      case kEndEl:
        if (state_ != State::Element) return Invalid("has an ENDEL record outside an element", r.at);
        state_ = State::Structure;
        return End(r);
      default:
        // HEADER, BGNLIB, LIBNAME, properties, ELFLAGS, PLEX, widths, path
        // types, text presentation and strings, record types not known.
        return {};
    }
  }

  // A structure's or an element's record where it cannot be.
  Error Misplaced(const Record& r) const {
    switch (state_) {
      case State::Library:
        if (r.type == kEndStr) return Invalid("has an ENDSTR record outside a structure", r.at);
        return Invalid("has an element outside a structure", r.at);
      case State::StructureBegun: return Invalid("has a structure without a STRNAME record", r.at);
      case State::Structure: return Invalid("has a structure inside another structure", r.at);
      case State::Element: break;
    }
    return Invalid("has an element without its ENDEL record", r.at);
  }

  Error Units(const Record& r) {
    if (r.size < 16) return Invalid("has a UNITS record too short for its two reals", r.at);
    if (bUnit_) return Invalid("has a second UNITS record", r.at);
    const double metres = DoubleOfGdsiiReal(r.data + 8);
    if (!(metres > 0)) return Invalid("has a UNITS record whose database unit is not positive", r.at);
    bUnit_ = true;
    sink_.Unit(metres * 1e6);
    return {};
  }

  void Begin(std::uint8_t kind) {
    element_.kind = kind;
    element_.bLayer = element_.bXy = element_.bName = element_.bColRow = false;
    element_.layer = LayerRef{};
    element_.xy.clear();
    element_.sName.clear();
    element_.strans = 0;
    element_.mag = 1;
    element_.angleDeg = 0;
  }

  Error Short(const Record& r) const {
    return Invalid(std::string("has a ") + NameOf(r.type) + " record too short for its value", r.at);
  }

  Error Property(const Record& r) {
    Element& e = element_;
    const bool reference = e.kind == kSref || e.kind == kAref;
    switch (r.type) {
      case kLayer:
        if (r.size < 2) return Short(r);
        // Layers and datatypes run to 65535 in files of many tools: unsigned.
        e.layer.layer = Unsigned16(r.data);
        e.bLayer = true;
        return {};
      case kDatatype:
      case kTextType:
      case kNodeType:
      case kBoxType:
        if (r.size < 2) return Short(r);
        e.layer.datatype = Unsigned16(r.data);
        return {};
      case kXy: return Points(r);
      case kSname:
        e.sName.assign(TextOf(r));
        e.bName = true;
        return {};
      case kColRow:
        if (r.size < 4) return Short(r);
        e.nColumns = Signed16(r.data);
        e.nRows = Signed16(r.data + 2);
        if (e.nColumns <= 0 || e.nRows <= 0) return Invalid("has an AREF of no columns or no rows", r.at);
        e.bColRow = true;
        return {};
      case kStrans:
        if (r.size < 2) return Short(r);
        e.strans = Unsigned16(r.data);
        if (reference && (e.strans & (kAbsoluteMag | kAbsoluteAngle))) {
          return Invalid("has a reference of absolute magnification or angle (STRANS bits 0x0004, 0x0002)", r.at);
        }
        return {};
      case kMag:
        if (r.size < 8) return Short(r);
        e.mag = DoubleOfGdsiiReal(r.data);
        if (reference && !(e.mag > 0)) return Invalid("has a reference whose magnification is not positive", r.at);
        return {};
      case kAngle:
        if (r.size < 8) return Short(r);
        e.angleDeg = DoubleOfGdsiiReal(r.data);
        return {};
      default: return {};
    }
  }

  Error Points(const Record& r) {
    Element& e = element_;
    if (r.size % 8 != 0) return Invalid("has an XY record that is not a whole number of points", r.at);
    if (e.bXy) return Invalid("has an element with two XY records", r.at);
    const std::size_t n = r.size / 8;
    bool fits = n >= 1;
    const char* needs = "";
    switch (e.kind) {
      case kBoundary:
        fits = n >= 3;
        needs = "has a BOUNDARY of fewer than 3 points";
        break;
      case kBox:
        fits = n == 4 || n == 5;
        needs = "has a BOX of other than 4 or 5 points";
        break;
      case kText:
      case kSref:
        fits = n == 1;
        needs = e.kind == kText ? "has a TEXT of other than 1 point" : "has an SREF of other than 1 point";
        break;
      case kAref:
        fits = n == 3;
        needs = "has an AREF of other than 3 points";
        break;
      default:
        needs = e.kind == kPath ? "has a PATH of no points" : "has a NODE of no points";
        break;
    }
    if (!fits) return Invalid(needs, r.at);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* point = r.data + 8 * i;
      e.xy.push_back(Vec2{static_cast<double>(Signed32(point)), static_cast<double>(Signed32(point + 4))});
    }
    e.bXy = true;
    return {};
  }

  Error End(const Record& r) {
    const Element& e = element_;
    const char* kind = NameOf(e.kind);
    if (!e.bXy) return Invalid(std::string("has a ") + kind + " without an XY record", r.at);
    switch (e.kind) {
      case kText:
      case kNode: sink_.Other(kind); return {};
      case kSref:
      case kAref: return Reference(r);
      default: break;
    }
    if (!e.bLayer) return Invalid(std::string("has a ") + kind + " without a LAYER record", r.at);
    if (e.kind == kBoundary) return Boundary();
    sink_.Shape(e.layer, kind, e.xy.front(), nullptr);
    return {};
  }

  // A closed polygon as the sink takes it: without the point that closes
  // it. One of fewer than 3 distinct vertices encloses nothing: a shape,
  // reported where it starts, not a polygon.
  Error Boundary() {
    std::vector<Vec2>& xy = element_.xy;
    auto same = [](Vec2 p, Vec2 q) { return p.x == q.x && p.y == q.y; };
    if (same(xy.front(), xy.back())) xy.pop_back();
    std::size_t second = 0, third = 0;
    for (std::size_t i = 1; i < xy.size() && !third; ++i) {
      if (!second && !same(xy[i], xy[0])) {
        second = i;
      } else if (second && !same(xy[i], xy[0]) && !same(xy[i], xy[second])) {
        third = i;
      }
    }
    if (!third) {
      sink_.Shape(element_.layer, "BOUNDARY", xy.front(), nullptr);
    } else {
      sink_.Polygon(element_.layer, xy.data(), xy.size(), nullptr);
    }
    return {};
  }

  // An SREF places its cell once; an AREF on a grid of columns x rows whose
  // steps are the vectors from its first point to its second and third, in
  // this structure's coordinates, divided by the counts.
  Error Reference(const Record& r) {
    const Element& e = element_;
    if (!e.bName) return Invalid(std::string("has an ") + NameOf(e.kind) + " without an SNAME record", r.at);
    if (e.kind == kAref && !e.bColRow) return Invalid("has an AREF without a COLROW record", r.at);
    Placement placement;
    placement.at = e.xy[0];
    placement.mag = e.mag;
    placement.angleDeg = e.angleDeg;
    placement.bMirrorX = (e.strans & kReflect) != 0;
    if (e.kind == kSref) {
      sink_.Place(e.sName, placement, nullptr);
      return {};
    }
    Repetition repetition;
    repetition.n = e.nColumns;
    repetition.m = e.nRows;
    repetition.a = Vec2{(e.xy[1].x - e.xy[0].x) / e.nColumns, (e.xy[1].y - e.xy[0].y) / e.nColumns};
    repetition.b = Vec2{(e.xy[2].x - e.xy[0].x) / e.nRows, (e.xy[2].y - e.xy[0].y) / e.nRows};
    sink_.Place(e.sName, placement, &repetition);
    return {};
  }

  const std::string& path_;
  LayoutSink& sink_;
  State state_ = State::Library;
  bool bUnit_ = false;
  Element element_;
};

}  // namespace

double DoubleOfGdsiiReal(const std::uint8_t bytes[8]) {
  std::uint64_t fraction = 0;
  for (int i = 1; i < 8; ++i) fraction = fraction << 8 | bytes[i];
  const int exponent = (bytes[0] & 0x7F) - 64;
  const double value = std::ldexp(static_cast<double>(fraction), 4 * exponent - 56);
  return (bytes[0] & 0x80) ? -value : value;
}

bool GdsiiRealOfDouble(double value, std::uint8_t bytes[8]) {
  std::memset(bytes, 0, 8);
  if (!std::isfinite(value)) return false;
  if (value == 0) return true;
  // |value| = f * 2^k with f in [1/2, 1); as m * 16^e with m in [1/16, 1),
  // e = ceil(k / 4) and m = f * 2^(k - 4e), which shifts f by 0 to 3 bits.
  int k = 0;
  const double f = std::frexp(std::abs(value), &k);
  const int e = k >= 0 ? (k + 3) / 4 : -(-k / 4);
  if (e > 63) return false;
  if (e < -64) return true;
  // m * 2^56 is a whole number below 2^56: f has 53 bits, shifted by at most 3.
  const auto fraction = static_cast<std::uint64_t>(std::ldexp(f, k - 4 * e + 56));
  bytes[0] = static_cast<std::uint8_t>((value < 0 ? 0x80 : 0) | (e + 64));
  for (int i = 7; i >= 1; --i) bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (7 - i)));
  return true;
}

Error GdsiiReader::Walk(const std::string& path, LayoutSink& sink) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  if (!S_ISREG(st.st_mode)) return SystemError(ErrorCode::ListNotRegular, path, 0);
  RecordStream stream(fd);
  return Walker(path, sink).Run(stream);
}

namespace {

void PutHead(std::string& out, std::size_t dataBytes, std::uint8_t type, std::uint8_t dataType) {
  const std::size_t length = dataBytes + 4;
  out += static_cast<char>(length >> 8 & 0xFF);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(type);
  out += static_cast<char>(dataType);
}

void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

void PutText(std::string& out, std::uint8_t type, std::string_view text) {
  const std::size_t padded = text.size() + text.size() % 2;
  PutHead(out, padded, type, kAscii);
  out += text;
  if (padded > text.size()) out += '\0';
}

// The modification and access times of the library and its structure, fixed
// so that a design gives the same bytes whenever it is written:
// 2000-01-01 00:00:00, twice.
void PutDates(std::string& out, std::uint8_t type) {
  static constexpr std::uint16_t kDate[6] = {2000, 1, 1, 0, 0, 0};
  PutHead(out, 24, type, kInt16);
  for (int twice = 0; twice < 2; ++twice) {
    for (const std::uint16_t v : kDate) Put16(out, v);
  }
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

class GdsiiDiscEncoder final : public LayoutEncoder {
 public:
  GdsiiDiscEncoder(int vertices, double databaseUnitUm) : vertices_(vertices), dbUm_(databaseUnitUm) {
    // With the point that closes it, one XY record holds the polygon.
    if (vertices < 8 || static_cast<std::size_t>(vertices) + 1 > kMaxPoints) {
      why_ = "a disc's polygon of " + std::to_string(vertices) + " vertices is not between 8 and " +
             std::to_string(kMaxPoints - 1) + " (what one GDSII XY record holds)";
      return;
    }
    if (!(dbUm_ > 0) || !GdsiiRealOfDouble(dbUm_, userUnits_) || !GdsiiRealOfDouble(dbUm_ * 1e-6, metres_) ||
        DoubleOfGdsiiReal(metres_) == 0) {
      why_ = "the database unit of " + Number(dbUm_) + " um is not a size GDSII holds";
      return;
    }
    const double pi = std::acos(-1.0);
    for (int k = 0; k < vertices; ++k) {
      const double angle = 2 * pi * k / vertices;
      cos_.push_back(std::cos(angle));
      sin_.push_back(std::sin(angle));
    }
  }

  std::string Begin() override {
    std::string out;
    PutHead(out, 2, kHeader, kInt16);
    Put16(out, 600);
    PutDates(out, kBgnLib);
    PutText(out, kLibName, "HALVEX");
    // The user unit is the micrometre: a database unit is dbUm_ of them.
    PutHead(out, 16, kUnits, kReal8);
    out.append(reinterpret_cast<const char*>(userUnits_), 8);
    out.append(reinterpret_cast<const char*>(metres_), 8);
    PutDates(out, kBgnStr);
    PutText(out, kStrName, "SIEVE");
    return out;
  }

  // Each disc a BOUNDARY whose vertex k lies at 2 pi k / vertices on its
  // circle, around its centre on the grid of database units: the vertices
  // are the centre's grid point plus the nearest grid step to the circle's
  // point, so the polygon is symmetric about the grid centre.
  Error Discs(const DiscUm* discs, std::size_t count, std::string& out) override {
    if (!why_.empty()) return Error::LayoutUnwritable({}, why_);
    const std::size_t xyBytes = (static_cast<std::size_t>(vertices_) + 1) * 8;
    for (std::size_t i = 0; i < count; ++i, ++nDisc_) {
      const DiscUm& d = discs[i];
      const double cx = std::round(d.x / dbUm_), cy = std::round(d.y / dbUm_), r = d.r / dbUm_;
      if (!(r > 0) || !std::isfinite(r)) {
        return Error::LayoutUnwritable({}, "disc " + std::to_string(nDisc_ + 1) + " has a radius of " + Number(d.r) +
                                               " um, not a positive size");
      }
      points_.clear();
      for (int k = 0; k <= vertices_; ++k) {
        const int at = k % vertices_;
        const double x = cx + std::round(r * cos_[static_cast<std::size_t>(at)]);
        const double y = cy + std::round(r * sin_[static_cast<std::size_t>(at)]);
        if (!(x >= -2147483648.0 && x <= 2147483647.0 && y >= -2147483648.0 && y <= 2147483647.0)) {
          return Error::LayoutUnwritable({}, "disc " + std::to_string(nDisc_ + 1) + " at (" + Number(d.x) + ", " +
                                                 Number(d.y) + ") um, radius " + Number(d.r) +
                                                 " um, reaches past GDSII's 32-bit coordinates in database units of " +
                                                 Number(dbUm_) + " um");
        }
        points_.push_back(static_cast<std::int32_t>(x));
        points_.push_back(static_cast<std::int32_t>(y));
      }
      PutHead(out, 0, kBoundary, kNoData);
      PutHead(out, 2, kLayer, kInt16);
      Put16(out, 1);
      PutHead(out, 2, kDatatype, kInt16);
      Put16(out, 0);
      PutHead(out, xyBytes, kXy, kInt32);
      for (const std::int32_t v : points_) Put32(out, v);
      PutHead(out, 0, kEndEl, kNoData);
    }
    return {};
  }

  std::string End() override {
    std::string out;
    PutHead(out, 0, kEndStr, kNoData);
    PutHead(out, 0, kEndLib, kNoData);
    return out;
  }

 private:
  int vertices_;
  double dbUm_;
  std::string why_;  // why nothing can be written; empty when all is well
  std::uint8_t userUnits_[8] = {}, metres_[8] = {};
  std::vector<double> cos_, sin_;
  std::vector<std::int32_t> points_;
  long long nDisc_ = 0;
};

}  // namespace

std::unique_ptr<LayoutEncoder> GdsiiEncoder(int vertices, double databaseUnitUm) {
  return std::make_unique<GdsiiDiscEncoder>(vertices, databaseUnitUm);
}

}  // namespace halvex
