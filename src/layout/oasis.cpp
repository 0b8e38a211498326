#include "layout/oasis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/layoutwriter.h"

namespace halvex {

namespace {

constexpr std::string_view kMagic("%SEMI-OASIS\r\n", 13);

// Bounds on what one record may make the reader hold.
constexpr std::uint64_t kMaxName = 1 << 20;               // bytes of one cell name
constexpr std::size_t kMaxNameBytes = std::size_t{1} << 28;  // all cell names together
constexpr std::uint64_t kMaxVertices = 1 << 22;           // one point list
constexpr std::uint64_t kMaxOffsets = 1 << 24;            // one repetition given offset by offset
constexpr std::size_t kFileChunk = 1 << 20;
constexpr std::size_t kBlockChunk = 1 << 16;

// What ends a walk early; caught in OasisReader::Walk, never beyond it.
struct Failure {
  Error error;
};

// The bytes of the file, read in chunks, and while a CBLOCK is open the
// bytes its DEFLATE stream inflates to, chunk by chunk: exactly as many as
// the CBLOCK says, never all at once. Byte() is the one hot path.
class Input {
 public:
  explicit Input(const std::string& path) : path_(path) {}
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
    if (bInflater_) inflateEnd(&z_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void Open() {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw Failure{SystemError(ErrorCode::CircleListUnreadable, path_, errno)};
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Failure{SystemError(ErrorCode::CircleListUnreadable, path_, errno)};
    if (!S_ISREG(st.st_mode)) throw Failure{SystemError(ErrorCode::ListNotRegular, path_, 0)};
    size_ = static_cast<long long>(st.st_size);
    buf_.resize(static_cast<std::size_t>(std::clamp<long long>(size_, 4096, kFileChunk)));
    p_ = end_ = buf_.data();
  }

  std::uint8_t Byte() {
    if (p_ == end_) Refill();
    return *p_++;
  }

  bool InBlock() const { return bBlock_; }
  // Where the next byte is in the file; in a CBLOCK, where the CBLOCK begins.
  long long Offset() const { return bBlock_ ? blockAt_ : base_ + (p_ - buf_.data()); }
  // The bytes left to read: of the file, or of the open CBLOCK.
  std::uint64_t Left() const {
    const auto buffered = static_cast<std::uint64_t>(end_ - p_);
    if (bBlock_) return buffered + toMake_;
    const long long at = Offset();
    return size_ > at ? static_cast<std::uint64_t>(size_ - at) : 0;
  }

  // A phrase after "it", at `at`; in a CBLOCK, at the CBLOCK, saying so.
  [[noreturn]] void Fail(const std::string& what, long long at) const {
    if (bBlock_) throw Failure{Error::LayoutInvalid(path_, what + " in the CBLOCK at that byte", blockAt_,
                                                    Error::Where::Byte)};
    throw Failure{Error::LayoutInvalid(path_, what, at, Error::Where::Byte)};
  }

  void Read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (p_ == end_) Refill();
      const std::size_t k = std::min(n, static_cast<std::size_t>(end_ - p_));
      std::memcpy(out, p_, k);
      p_ += k;
      out += k;
      n -= k;
    }
  }

  // Skips `n` bytes, no more than Left().
  void Skip(std::uint64_t n) {
    const auto buffered = static_cast<std::uint64_t>(end_ - p_);
    if (n <= buffered) {
      p_ += n;
      return;
    }
    if (!bBlock_) {
      SeekFile(Offset() + static_cast<long long>(n));
      p_ = end_ = buf_.data();
      return;
    }
    while (n > 0) {
      if (p_ == end_) Refill();
      const std::uint64_t k = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end_ - p_));
      p_ += k;
      n -= k;
    }
  }

  // At a record's start, outside a CBLOCK: true when the file has no more.
  bool AtFileEnd() {
    if (p_ != end_) return false;
    FillFile();
    p_ = buf_.data();
    end_ = p_ + len_;
    return len_ == 0;
  }

  // Opens a CBLOCK at `at` whose `compressed` bytes follow.
  void BeginBlock(long long at, std::uint64_t uncompressed, std::uint64_t compressed) {
    if (compressed > Left()) Fail("has a CBLOCK longer than what is left of the file", at);
    if (!bInflater_) {
      z_ = z_stream{};
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw Failure{Error::NoMemory(0, 0)};
      bInflater_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      throw Failure{Error::NoMemory(0, 0)};
    }
    if (out_.empty()) out_.resize(kBlockChunk);
    z_.avail_in = 0;
    fp_ = static_cast<std::size_t>(p_ - buf_.data());
    bBlock_ = true;
    blockAt_ = at;
    toMake_ = uncompressed;
    compLeft_ = compressed;
    p_ = end_ = out_.data();
  }

  // At a record's start: closes a CBLOCK whose bytes were all read, passing
  // over what is left of its compressed bytes.
  void EndBlockIfDone() {
    if (!bBlock_ || p_ != end_ || toMake_ > 0) return;
    bBlock_ = false;
    if (compLeft_ <= len_ - fp_) {
      fp_ += compLeft_;
    } else {
      SeekFile(base_ + static_cast<long long>(fp_) + static_cast<long long>(compLeft_));
    }
    compLeft_ = 0;
    p_ = buf_.data() + fp_;
    end_ = buf_.data() + len_;
  }

 private:
  // The next chunk of the file into buf_ (len_ 0 at its end).
  void FillFile() {
    base_ += static_cast<long long>(len_);
    len_ = 0;
    fp_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
      if (got >= 0) {
        len_ = static_cast<std::size_t>(got);
        return;
      }
      if (errno != EINTR) throw Failure{SystemError(ErrorCode::CircleListUnreadable, path_, errno)};
    }
  }

  void SeekFile(long long to) {
    if (::lseek(fd_, to, SEEK_SET) < 0) throw Failure{SystemError(ErrorCode::CircleListUnreadable, path_, errno)};
    base_ = to;
    len_ = 0;
    fp_ = 0;
  }

  void Refill() {
    if (bBlock_) {
      Inflate();
      return;
    }
    const long long at = Offset();
    FillFile();
    p_ = buf_.data();
    end_ = p_ + len_;
    if (len_ == 0) Fail("has a record that runs past the end of the file", at);
  }

  // The CBLOCK's next chunk of uncompressed bytes into out_.
  void Inflate() {
    if (toMake_ == 0) Fail("has a record that runs past the end of its data", blockAt_);
    const auto want = static_cast<uInt>(std::min<std::uint64_t>(toMake_, out_.size()));
    z_.next_out = out_.data();
    z_.avail_out = want;
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && compLeft_ > 0) {
        if (fp_ == len_) {
          FillFile();
          if (len_ == 0) Fail("has compressed data that runs past the end of the file", blockAt_);
        }
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(len_ - fp_, compLeft_));
        z_.next_in = buf_.data() + fp_;
        z_.avail_in = static_cast<uInt>(k);
        fp_ += k;
        compLeft_ -= k;
      }
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result == Z_STREAM_END || (result == Z_BUF_ERROR && z_.avail_in == 0 && compLeft_ == 0)) {
        if (z_.avail_out > 0) Fail("has compressed data that inflates to fewer bytes than it says", blockAt_);
        break;
      }
      if (result == Z_MEM_ERROR) throw Failure{Error::NoMemory(0, 0)};
      if (result != Z_OK && result != Z_BUF_ERROR) Fail("has compressed data that is corrupt", blockAt_);
    }
    toMake_ -= want;
    p_ = out_.data();
    end_ = p_ + want;
  }

  std::string path_;
  int fd_ = -1;
  long long size_ = 0;
  // The file: buf_[0, len_) holds its bytes from base_ on.
  std::vector<std::uint8_t> buf_;
  std::size_t len_ = 0;
  long long base_ = 0;
  std::size_t fp_ = 0;  // in a CBLOCK: the next compressed byte in buf_
  // What Byte() reads: in buf_, or in out_ in a CBLOCK.
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // The open CBLOCK.
  bool bBlock_ = false;
  long long blockAt_ = 0;
  std::uint64_t toMake_ = 0;    // uncompressed bytes not yet inflated
  std::uint64_t compLeft_ = 0;  // compressed bytes not yet given to zlib
  std::vector<std::uint8_t> out_;
  z_stream z_{};
  bool bInflater_ = false;
};

// Cell names by reference number, from CELLNAME records, kept across the
// walk and the names-only walk it may start.
struct CellNames {
  std::unordered_map<std::uint64_t, std::string> byNumber;
  std::size_t nBytes = 0;
  bool bScanned = false;  // a names-only walk has read the whole file
};

// The sink of the names-only walk.
class NoSink final : public LayoutSink {
 public:
  void Unit(double) override {}
  void TopCell(std::string_view) override {}
  void BeginCell(std::string_view) override {}
  void Disc(const LayerRef&, Vec2, double, const Repetition*) override {}
  void Polygon(const LayerRef&, const Vec2*, std::size_t, const Repetition*) override {}
  void Shape(const LayerRef&, std::string_view, Vec2, const Repetition*) override {}
  void Other(std::string_view) override {}
  void Place(std::string_view, const Placement&, const Repetition*) override {}
};

struct Point {
  long long x = 0, y = 0;
};

// The modal variables: what a record leaves out it takes from the records
// before it in the same cell. All are forgotten at each CELL.
struct Modal {
  bool bRelative = false;
  long long placementX = 0, placementY = 0;
  bool bPlacementCell = false;
  std::string placementCell;
  bool bLayer = false, bDatatype = false;
  long long layer = 0, datatype = 0;
  long long textX = 0, textY = 0;
  long long geometryX = 0, geometryY = 0;
  bool bPolygon = false;
  std::vector<Point> polygon;  // from (0, 0), the implied vertex of a Manhattan list included
  bool bRadius = false;
  std::uint64_t radius = 0;
  bool bRepetition = false;
  Repetition repetition;
};

// Adds without overflow, else the file is refused.
long long Add(const Input& in, long long a, long long b, long long at) {
  long long sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) in.Fail("has a coordinate past the 64-bit range", at);
  return sum;
}

class Parser {
 public:
  Parser(const std::string& path, LayoutSink& sink, CellNames& names, bool namesOnly)
      : path_(path), in_(path), sink_(sink), names_(names), bNamesOnly_(namesOnly) {}

  void Run() {
    in_.Open();
    std::uint8_t magic[kMagic.size()] = {};
    if (in_.Left() < kMagic.size()) in_.Fail("does not begin as an OASIS file does", 0);
    in_.Read(magic, sizeof magic);
    if (std::memcmp(magic, kMagic.data(), kMagic.size()) != 0) in_.Fail("does not begin as an OASIS file does", 0);
    bool started = false;
    for (;;) {
      if (!bNamesOnly_ && !sink_.Going()) return;
      in_.EndBlockIfDone();
      if (!in_.InBlock() && in_.AtFileEnd()) in_.Fail("ends before its END record", in_.Offset());
      const long long at = in_.Offset();
      const std::uint64_t type = Unsigned();
      if (!started && type != 1) in_.Fail("does not begin with a START record", at);
      if (in_.InBlock() && (type == 1 || type == 2 || type == 34)) {
        in_.Fail("has a START, END or CBLOCK record", at);
      }
      switch (type) {
        case 0:  // PAD
          break;
        case 1:
          if (started) in_.Fail("has a second START record", at);
          started = true;
          Start();
          break;
        case 2:
          End();
          return;
        case 3:
        case 4:
          CellName(type == 4, at);
          break;
        case 5:  // TEXTSTRING, PROPNAME, PROPSTRING
        case 7:
        case 9:
          SkipString();
          break;
        case 6:
        case 8:
        case 10:
          SkipString();
          Unsigned();
          break;
        case 11:  // LAYERNAME
        case 12:
          SkipString();
          Interval();
          Interval();
          break;
        case 13:
        case 14:
          Cell(type == 13, at);
          break;
        case 15:
          modal_.bRelative = false;
          break;
        case 16:
          modal_.bRelative = true;
          break;
        case 17:
        case 18:
          Place(type == 18, at);
          break;
        case 19:
          Text(at);
          break;
        case 20:
          Rectangle(at);
          break;
        case 21:
          PolygonRecord(at);
          break;
        case 22:
          Path(at);
          break;
        case 23:
        case 24:
        case 25:
          Trapezoid(static_cast<int>(type), at);
          break;
        case 26:
          CTrapezoid(at);
          break;
        case 27:
          Circle(at);
          break;
        case 28:
          Property();
          break;
        case 29:  // PROPERTY, the last one again
          break;
        case 30:  // XNAME
          Unsigned();
          SkipString();
          break;
        case 31:
          Unsigned();
          SkipString();
          Unsigned();
          break;
        case 32:  // XELEMENT
          Unsigned();
          SkipString();
          break;
        case 33:
          XGeometry(at);
          break;
        case 34:
          CBlock(at);
          break;
        default:
          in_.Fail("has a record of an unknown type (" + std::to_string(type) + ")", at);
      }
    }
  }

 private:
  // ---- The format's numbers and strings.

  // Seven bits a byte, the lowest first. Writers pad with groups of zero
  // bits (an END record's padding length), so only bits past the 64th that
  // are set make it too long.
  std::uint64_t Unsigned() {
    std::uint64_t v = 0;
    long long n = 0;
    for (int shift = 0;; shift = std::min(shift + 7, 70)) {
      const std::uint8_t b = in_.Byte();
      ++n;
      const std::uint64_t bits = b & 0x7Fu;
      if (shift < 63) {
        v |= bits << shift;
      } else if (shift == 63 && bits <= 1) {
        v |= bits << 63;
      } else if (bits != 0) {
        in_.Fail("has an integer past 64 bits", in_.Offset() - n);
      }
      if ((b & 0x80) == 0) return v;
    }
  }

  // Sign in the lowest bit, the magnitude above it: never past the range.
  long long Signed() {
    const std::uint64_t u = Unsigned();
    const auto magnitude = static_cast<long long>(u >> 1);
    return (u & 1) ? -magnitude : magnitude;
  }

  // An unsigned number the sink takes as a long long (a layer, a datatype).
  long long Number() {
    const long long at = in_.Offset();
    const std::uint64_t u = Unsigned();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
      in_.Fail("has a layer or datatype number past 2^63", at);
    }
    return static_cast<long long>(u);
  }

  double Real() {
    const long long at = in_.Offset();
    return RealOf(Unsigned(), at);
  }

  double RealOf(std::uint64_t type, long long at) {
    switch (type) {
      case 0:
        return static_cast<double>(Unsigned());
      case 1:
        return -static_cast<double>(Unsigned());
      case 2:
      case 3: {
        const std::uint64_t d = Unsigned();
        if (d == 0) in_.Fail("has a real number that divides by zero", at);
        const double v = 1.0 / static_cast<double>(d);
        return type == 3 ? -v : v;
      }
      case 4:
      case 5: {
        const std::uint64_t n = Unsigned();
        const std::uint64_t d = Unsigned();
        if (d == 0) in_.Fail("has a real number that divides by zero", at);
        const auto v = static_cast<double>(static_cast<long double>(n) / static_cast<long double>(d));
        return type == 5 ? -v : v;
      }
      case 6: {
        std::uint8_t b[4];
        in_.Read(b, 4);
        const std::uint32_t bits = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                                   (std::uint32_t{b[3]} << 24);
        float f = 0;
        std::memcpy(&f, &bits, 4);
        return f;
      }
      case 7: {
        std::uint8_t b[8];
        in_.Read(b, 8);
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
        double d = 0;
        std::memcpy(&d, &bits, 8);
        return d;
      }
      default:
        in_.Fail("has a real number of an unknown type (" + std::to_string(type) + ")", at);
    }
  }

  std::uint64_t StringLength(std::uint64_t most) {
    const long long at = in_.Offset();
    const std::uint64_t n = Unsigned();
    if (n > in_.Left()) in_.Fail("has a string longer than the bytes left", at);
    if (n > most) in_.Fail("has a name longer than " + std::to_string(most) + " bytes", at);
    return n;
  }

  std::string String() {
    std::string s(static_cast<std::size_t>(StringLength(kMaxName)), '\0');
    in_.Read(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
    return s;
  }

  void SkipString() { in_.Skip(StringLength(std::numeric_limits<std::uint64_t>::max())); }

  void Interval() {
    const long long at = in_.Offset();
    switch (Unsigned()) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
        Unsigned();
        break;
      case 4:
        Unsigned();
        Unsigned();
        break;
      default:
        in_.Fail("has a layer interval of an unknown type", at);
    }
  }

  // A displacement in either form: a direction and a length in one number,
  // or x and y apart.
  Point GDelta() {
    const std::uint64_t first = Unsigned();
    if ((first & 1) == 0) return Octant(static_cast<int>((first >> 1) & 7), static_cast<long long>(first >> 4));
    const auto x = static_cast<long long>(first >> 2);
    return {(first & 2) ? -x : x, Signed()};
  }

  // `length` steps east, north, west, south, northeast, northwest,
  // southwest or southeast.
  static Point Octant(int direction, long long length) {
    static constexpr int kX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
    static constexpr int kY[8] = {0, 1, 0, -1, 1, 1, -1, -1};
    return {kX[direction] * length, kY[direction] * length};
  }

  // ---- The records.

  void Start() {
    SkipString();  // the version, "1.0"
    const long long unitAt = in_.Offset();
    const double steps = Real();
    if (!(steps > 0) || !std::isfinite(steps) || !std::isfinite(1.0 / steps) || 1.0 / steps == 0) {
      in_.Fail("has a unit that is not a positive number", unitAt);
    }
    bTablesAtEnd_ = Unsigned() != 0;
    if (!bTablesAtEnd_) {
      for (int i = 0; i < 12; ++i) Unsigned();
    }
    if (!bNamesOnly_) sink_.Unit(1.0 / steps);
  }

  void End() {
    if (bTablesAtEnd_) {
      for (int i = 0; i < 12; ++i) Unsigned();
    }
    SkipString();  // padding
    const long long at = in_.Offset();
    const std::uint64_t scheme = Unsigned();
    if (scheme > 2) in_.Fail("has an END record of an unknown validation scheme", at);
    if (scheme != 0) in_.Skip(std::min<std::uint64_t>(4, in_.Left()));
  }

  void CellName(bool numbered, long long at) {
    std::string name = String();
    std::uint64_t number = nImplicit_;
    if (numbered) {
      number = Unsigned();
      bExplicitNames_ = true;
    } else {
      ++nImplicit_;
      bImplicitNames_ = true;
    }
    if (bExplicitNames_ && bImplicitNames_) {
      in_.Fail("has CELLNAME records both with and without reference numbers", at);
    }
    if (names_.byNumber.count(number)) return;
    names_.nBytes += name.size() + 32;
    if (names_.nBytes > kMaxNameBytes) in_.Fail("names more cells than this reader holds", at);
    names_.byNumber.emplace(number, std::move(name));
  }

  // The name of cell `number`; where no CELLNAME record before gave it,
  // after a walk that reads all names.
  const std::string& NameOf(std::uint64_t number, long long at) {
    auto it = names_.byNumber.find(number);
    if (it == names_.byNumber.end() && !names_.bScanned) {
      names_.bScanned = true;
      NoSink none;
      Parser(path_, none, names_, true).Run();
      it = names_.byNumber.find(number);
    }
    if (it == names_.byNumber.end()) {
      in_.Fail("names cell " + std::to_string(number) + ", which no CELLNAME record names", at);
    }
    return it->second;
  }

  void Cell(bool byNumber, long long at) {
    modal_ = Modal{};
    bInCell_ = true;
    if (byNumber) {
      const std::uint64_t number = Unsigned();
      if (bNamesOnly_) return;
      sink_.BeginCell(NameOf(number, at));
      return;
    }
    const std::string name = String();
    if (!bNamesOnly_) sink_.BeginCell(name);
  }

  void InCell(long long at) const {
    if (!bInCell_) in_.Fail("has a shape or placement before any CELL record", at);
  }

  // An x or y: given (absolute, or relative to the last), or the last.
  long long Coordinate(bool given, long long& modal) {
    if (!given) return modal;
    const long long at = in_.Offset();
    const long long v = Signed();
    modal = modal_.bRelative ? Add(in_, modal, v, at) : v;
    return modal;
  }

  LayerRef Layer(std::uint8_t info, long long at) {
    if (info & 0x01) {
      modal_.layer = Number();
      modal_.bLayer = true;
    }
    if (info & 0x02) {
      modal_.datatype = Number();
      modal_.bDatatype = true;
    }
    if (!modal_.bLayer || !modal_.bDatatype) in_.Fail("has a shape whose layer or datatype no record gave", at);
    return LayerRef{modal_.layer, modal_.datatype, {}};
  }

  // The repetition that follows when `given`, or none.
  const Repetition* RepetitionOf(bool given) {
    if (!given) return nullptr;
    const long long at = in_.Offset();
    const std::uint64_t type = Unsigned();
    if (type == 0) {
      if (!modal_.bRepetition) in_.Fail("repeats the last repetition where there is none", at);
      return &modal_.repetition;
    }
    Repetition& r = modal_.repetition;
    modal_.bRepetition = false;  // until it is whole
    r = Repetition{};
    auto count = [&]() {
      const std::uint64_t dimension = Unsigned();
      if (dimension > static_cast<std::uint64_t>(std::numeric_limits<long long>::max() - 2)) {
        in_.Fail("has a repetition of more copies than can be counted", at);
      }
      return static_cast<long long>(dimension) + 2;
    };
    auto step = [&]() {
      const std::uint64_t u = Unsigned();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
        in_.Fail("has a repetition whose step is past the 64-bit range", at);
      }
      return static_cast<long long>(u);
    };
    auto scaled = [&](long long v, long long grid) {
      long long product = 0;
      if (__builtin_mul_overflow(v, grid, &product)) in_.Fail("has a repetition past the 64-bit range", at);
      return product;
    };
    // Irregular: `n` offsets, the first (0, 0), each the last plus a step.
    auto offsets = [&](long long n, long long grid, int axis) {
      if (static_cast<std::uint64_t>(n) > kMaxOffsets) {
        in_.Fail("has a repetition of more than " + std::to_string(kMaxOffsets) + " copies given one by one", at);
      }
      Point p;
      r.offsets.push_back({0, 0});
      for (long long i = 1; i < n; ++i) {
        Point d;
        if (axis == 0) d.x = step();
        if (axis == 1) d.y = step();
        if (axis == 2) d = GDelta();
        p.x = Add(in_, p.x, scaled(d.x, grid), at);
        p.y = Add(in_, p.y, scaled(d.y, grid), at);
        r.offsets.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
      }
    };
    switch (type) {
      case 1:
        r.n = count();
        r.m = count();
        r.a = {static_cast<double>(step()), 0};
        r.b = {0, static_cast<double>(step())};
        break;
      case 2:
        r.n = count();
        r.a = {static_cast<double>(step()), 0};
        break;
      case 3:
        r.m = count();
        r.b = {0, static_cast<double>(step())};
        break;
      case 4:
      case 6: {
        const long long n = count();
        offsets(n, 1, type == 4 ? 0 : 1);
        break;
      }
      case 5:
      case 7: {
        const long long n = count();
        const long long grid = step();
        offsets(n, grid, type == 5 ? 0 : 1);
        break;
      }
      case 8: {
        r.n = count();
        r.m = count();
        const Point a = GDelta(), b = GDelta();
        r.a = {static_cast<double>(a.x), static_cast<double>(a.y)};
        r.b = {static_cast<double>(b.x), static_cast<double>(b.y)};
        break;
      }
      case 9: {
        r.n = count();
        const Point a = GDelta();
        r.a = {static_cast<double>(a.x), static_cast<double>(a.y)};
        break;
      }
      case 10:
        offsets(count(), 1, 2);
        break;
      case 11: {
        const long long n = count();
        const long long grid = step();
        offsets(n, grid, 2);
        break;
      }
      default:
        in_.Fail("has a repetition of an unknown type (" + std::to_string(type) + ")", at);
    }
    modal_.bRepetition = true;
    r.nSerial = ++repetitions_;  // the same serial when a type 0 repeats it
    return &r;
  }

  // A point list into `out` (nullptr: read and dropped), from (0, 0). A
  // polygon's Manhattan lists (types 0 and 1) imply one more vertex, the
  // one from which a last edge of the other direction reaches the start.
  void PointList(std::vector<Point>* out, bool polygon) {
    const long long at = in_.Offset();
    const std::uint64_t type = Unsigned();
    if (type > 5) in_.Fail("has a point list of an unknown type (" + std::to_string(type) + ")", at);
    const std::uint64_t count = Unsigned();
    if (count > kMaxVertices) in_.Fail("has a point list of more than " + std::to_string(kMaxVertices) + " points", at);
    if (out) {
      out->clear();
      out->push_back({});
    }
    Point p, delta;
    bool horizontal = type == 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      Point d;
      switch (type) {
        case 0:
        case 1: {
          const long long v = Signed();
          (horizontal ? d.x : d.y) = v;
          horizontal = !horizontal;
          break;
        }
        case 2: {
          const std::uint64_t u = Unsigned();
          d = Octant(static_cast<int>(u & 3), static_cast<long long>(u >> 2));
          break;
        }
        case 3: {
          const std::uint64_t u = Unsigned();
          d = Octant(static_cast<int>(u & 7), static_cast<long long>(u >> 3));
          break;
        }
        default:
          d = GDelta();
      }
      if (type == 5) {  // each delta is the last one plus this
        delta.x = Add(in_, delta.x, d.x, at);
        delta.y = Add(in_, delta.y, d.y, at);
        d = delta;
      }
      p.x = Add(in_, p.x, d.x, at);
      p.y = Add(in_, p.y, d.y, at);
      if (out) out->push_back(p);
    }
    if (out && polygon && type <= 1 && count > 0) {
      // `horizontal` is the direction of the edge that would come next.
      out->push_back(horizontal ? Point{0, p.y} : Point{p.x, 0});
    }
    if (out) {
      while (out->size() > 1 && out->back().x == 0 && out->back().y == 0) out->pop_back();
    }
  }

  void Place(bool general, long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    if (info & 0x80) {
      if (info & 0x40) {
        const std::uint64_t number = Unsigned();
        modal_.placementCell = bNamesOnly_ ? std::string() : NameOf(number, at);
      } else {
        modal_.placementCell = String();
      }
      modal_.bPlacementCell = true;
    }
    if (!modal_.bPlacementCell) in_.Fail("has a PLACEMENT whose cell no record gave", at);
    Placement placement;
    if (general) {
      if (info & 0x04) placement.mag = Real();
      if (info & 0x02) placement.angleDeg = Real();
      if (!std::isfinite(placement.mag) || !std::isfinite(placement.angleDeg)) {
        in_.Fail("has a PLACEMENT whose magnification or angle is not a finite number", at);
      }
    } else {
      placement.angleDeg = 90.0 * ((info >> 1) & 3);
    }
    placement.bMirrorX = (info & 0x01) != 0;
    const long long x = Coordinate(info & 0x20, modal_.placementX);
    const long long y = Coordinate(info & 0x10, modal_.placementY);
    placement.at = {static_cast<double>(x), static_cast<double>(y)};
    const Repetition* repetition = RepetitionOf(info & 0x08);
    if (!bNamesOnly_) sink_.Place(modal_.placementCell, placement, repetition);
  }

  void Text(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    if (info & 0x40) {
      if (info & 0x20) {
        Unsigned();
      } else {
        SkipString();
      }
    }
    if (info & 0x01) Unsigned();  // text layer
    if (info & 0x02) Unsigned();  // text type
    Coordinate(info & 0x10, modal_.textX);
    Coordinate(info & 0x08, modal_.textY);
    RepetitionOf(info & 0x04);
    if (!bNamesOnly_) sink_.Other("TEXT");
  }

  // The (x, y) and the repetition that end a shape's record; bits X 0x10,
  // Y 0x08, R 0x04.
  Vec2 Position(std::uint8_t info, const Repetition*& repetition) {
    const long long x = Coordinate(info & 0x10, modal_.geometryX);
    const long long y = Coordinate(info & 0x08, modal_.geometryY);
    repetition = RepetitionOf(info & 0x04);
    return {static_cast<double>(x), static_cast<double>(y)};
  }

  void EmitShape(const LayerRef& layer, std::string_view kind, Vec2 at, const Repetition* repetition) {
    if (!bNamesOnly_) sink_.Shape(layer, kind, at, repetition);
  }

  void Rectangle(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    const LayerRef layer = Layer(info, at);
    if ((info & 0x80) && (info & 0x20)) in_.Fail("has a square RECTANGLE that gives a height", at);
    if (info & 0x40) Unsigned();  // width
    if (info & 0x20) Unsigned();  // height
    const Repetition* repetition = nullptr;
    const Vec2 p = Position(info, repetition);
    EmitShape(layer, "RECTANGLE", p, repetition);
  }

  void PolygonRecord(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    const LayerRef layer = Layer(info, at);
    if (info & 0x20) {
      PointList(&modal_.polygon, true);
      modal_.bPolygon = true;
    }
    if (!modal_.bPolygon) in_.Fail("has a POLYGON whose points no record gave", at);
    const Repetition* repetition = nullptr;
    const Vec2 p = Position(info, repetition);
    if (bNamesOnly_) return;
    vertices_.clear();
    for (const Point& v : modal_.polygon) {
      vertices_.push_back({p.x + static_cast<double>(v.x), p.y + static_cast<double>(v.y)});
    }
    sink_.Polygon(layer, vertices_.data(), vertices_.size(), repetition);
  }

  void Path(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    const LayerRef layer = Layer(info, at);
    if (info & 0x40) Unsigned();  // half width
    if (info & 0x80) {
      const std::uint64_t scheme = Unsigned();
      if (((scheme >> 2) & 3) == 3) Signed();
      if ((scheme & 3) == 3) Signed();
    }
    if (info & 0x20) PointList(nullptr, false);
    const Repetition* repetition = nullptr;
    const Vec2 p = Position(info, repetition);
    EmitShape(layer, "PATH", p, repetition);
  }

  void Trapezoid(int type, long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    const LayerRef layer = Layer(info, at);
    if (info & 0x40) Unsigned();  // width
    if (info & 0x20) Unsigned();  // height
    if (type != 25) Signed();     // delta a
    if (type != 24) Signed();     // delta b
    const Repetition* repetition = nullptr;
    const Vec2 p = Position(info, repetition);
    EmitShape(layer, "TRAPEZOID", p, repetition);
  }

  void CTrapezoid(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    const LayerRef layer = Layer(info, at);
    if (info & 0x80) Unsigned();  // the kind
    if (info & 0x40) Unsigned();  // width
    if (info & 0x20) Unsigned();  // height
    const Repetition* repetition = nullptr;
    const Vec2 p = Position(info, repetition);
    EmitShape(layer, "CTRAPEZOID", p, repetition);
  }

  void Circle(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    const LayerRef layer = Layer(info, at);
    if (info & 0x20) {
      modal_.radius = Unsigned();
      modal_.bRadius = true;
    }
    if (!modal_.bRadius) in_.Fail("has a CIRCLE whose radius no record gave", at);
    const Repetition* repetition = nullptr;
    const Vec2 p = Position(info, repetition);
    if (!bNamesOnly_) sink_.Disc(layer, p, static_cast<double>(modal_.radius), repetition);
  }

  void Property() {
    const std::uint8_t info = in_.Byte();
    if (info & 0x04) {
      if (info & 0x02) {
        Unsigned();
      } else {
        SkipString();
      }
    }
    if (info & 0x08) return;  // the last value list again
    std::uint64_t count = info >> 4;
    if (count == 15) count = Unsigned();
    // Each value is at least a byte, so the file's end bounds the loop.
    for (std::uint64_t i = 0; i < count; ++i) {
      const long long at = in_.Offset();
      const std::uint64_t type = Unsigned();
      if (type <= 7) {
        RealOf(type, at);
      } else if (type == 8 || type == 9 || type >= 13) {
        if (type > 15) in_.Fail("has a property value of an unknown type (" + std::to_string(type) + ")", at);
        Unsigned();
      } else {
        SkipString();
      }
    }
  }

  void XGeometry(long long at) {
    InCell(at);
    const std::uint8_t info = in_.Byte();
    Unsigned();  // the attribute
    Layer(info, at);
    SkipString();
    const Repetition* repetition = nullptr;
    Position(info, repetition);
    if (!bNamesOnly_) sink_.Other("XGEOMETRY");
  }

  void CBlock(long long at) {
    const long long typeAt = in_.Offset();
    if (Unsigned() != 0) in_.Fail("has a CBLOCK compressed in a way this reader does not know", typeAt);
    const std::uint64_t uncompressed = Unsigned();
    const std::uint64_t compressed = Unsigned();
    in_.BeginBlock(at, uncompressed, compressed);
  }

  std::string path_;
  Input in_;
  LayoutSink& sink_;
  CellNames& names_;
  bool bNamesOnly_;
  bool bTablesAtEnd_ = false;
  bool bInCell_ = false;
  std::uint64_t nImplicit_ = 0;
  bool bImplicitNames_ = false, bExplicitNames_ = false;
  Modal modal_;
  std::uint64_t repetitions_ = 0;  // read so far, for their serials
  std::vector<Vec2> vertices_;
};

// ---- Writing.

void PutUnsigned(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void PutSigned(std::string& out, long long v) {
  // |v| < 2^62 here, so the magnitude and its shift are in range.
  PutUnsigned(out, v < 0 ? (static_cast<std::uint64_t>(-v) << 1) | 1 : static_cast<std::uint64_t>(v) << 1);
}

void PutString(std::string& out, std::string_view s) {
  PutUnsigned(out, s.size());
  out += s;
}

// A real, exactly: a whole number as one, else the double's eight bytes.
void PutReal(std::string& out, double v) {
  const double whole = std::round(v);
  if (v > 0 && v < 9.2e18 && std::abs(v - whole) <= 1e-9 * v) {
    PutUnsigned(out, 0);
    PutUnsigned(out, static_cast<std::uint64_t>(whole));
    return;
  }
  PutUnsigned(out, 7);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

class OasisLayoutEncoder final : public LayoutEncoder {
 public:
  explicit OasisLayoutEncoder(double unitUm) : unitUm_(unitUm) {}

  std::string Begin() override {
    std::string out(kMagic);
    out += '\x01';  // START
    PutString(out, "1.0");
    PutReal(out, 1.0 / unitUm_);
    PutUnsigned(out, 0);  // the tables' offsets here, all 0: no tables
    for (int i = 0; i < 12; ++i) PutUnsigned(out, 0);
    out += '\x0E';  // CELL by name
    PutString(out, "SIEVE");
    return out;
  }

  // Each a CIRCLE; layer, datatype, radius, x and y written only where they
  // differ from the last circle's.
  Error Discs(const DiscUm* discs, std::size_t count, std::string& out) override {
    if (!(unitUm_ > 0) || !std::isfinite(unitUm_)) {
      return Error::LayoutUnwritable({}, "the database unit is not a positive number");
    }
    constexpr double kMost = 4.6e18;  // below 2^62
    for (std::size_t i = 0; i < count; ++i) {
      const DiscUm& d = discs[i];
      if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.r)) {
        return Error::LayoutUnwritable({}, "disc " + std::to_string(i + 1) + " has a value that is not a number");
      }
      if (d.r < 0) return Error::LayoutUnwritable({}, "disc " + std::to_string(i + 1) + " has a negative radius");
      const double gx = std::round(d.x / unitUm_), gy = std::round(d.y / unitUm_), gr = std::round(d.r / unitUm_);
      if (std::abs(gx) > kMost || std::abs(gy) > kMost || gr > kMost) {
        return Error::LayoutUnwritable({}, "disc " + std::to_string(i + 1) + " lies past the range of OASIS numbers");
      }
      const auto x = static_cast<long long>(gx), y = static_cast<long long>(gy);
      const auto r = static_cast<std::uint64_t>(gr);
      std::uint8_t info = 0;
      if (bFirst_) info |= 0x03;
      if (bFirst_ || r != radius_) info |= 0x20;
      if (bFirst_ || x != x_) info |= 0x10;
      if (bFirst_ || y != y_) info |= 0x08;
      out += '\x1B';  // CIRCLE
      out += static_cast<char>(info);
      if (info & 0x01) PutUnsigned(out, 1);
      if (info & 0x02) PutUnsigned(out, 0);
      if (info & 0x20) PutUnsigned(out, r);
      if (info & 0x10) PutSigned(out, x);
      if (info & 0x08) PutSigned(out, y);
      bFirst_ = false;
      radius_ = r;
      x_ = x;
      y_ = y;
    }
    return {};
  }

  // END, padded to 256 bytes; no validation.
  std::string End() override {
    std::string out(1, '\x02');
    PutString(out, std::string(252, '\0'));
    PutUnsigned(out, 0);
    return out;
  }

 private:
  double unitUm_;
  bool bFirst_ = true;
  std::uint64_t radius_ = 0;
  long long x_ = 0, y_ = 0;
};

}  // namespace

Error OasisReader::Walk(const std::string& path, LayoutSink& sink) const {
  CellNames names;
  try {
    Parser(path, sink, names, false).Run();
  } catch (const Failure& failure) {
    return failure.error;
  } catch (const std::bad_alloc&) {
    return Error::NoMemory(0, 0);
  }
  return {};
}

std::unique_ptr<LayoutEncoder> OasisEncoder(double databaseUnitUm) {
  return std::make_unique<OasisLayoutEncoder>(databaseUnitUm);
}

}  // namespace halvex
