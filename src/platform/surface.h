// Our drawing surface: a 24-bit pixel store and a GDI-style drawing context
// over it, with exactly the operations the renderer, the output run and the
// view use.
//
// Pixel store layout: device row 0 is the top row and comes first in memory;
// each row holds W pixels of three bytes (red, green, blue) and is padded to a
// multiple of 4 bytes. That is the layout of a Qt RGB888 image with the same
// bytes-per-line, so the desktop preview wraps the store without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace halvex {

using COLORREF = std::uint32_t;

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFFu; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFFu; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFFu; }

// Rectangle of four 32-bit ints (left, top, right, bottom).
struct CRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const CRect&) const = default;
};

struct CPoint64 {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// 24-bit pixel store of a given size. A default-constructed store is empty.
class CSurface {
 public:
  CSurface() = default;
  CSurface(const CSurface&) = delete;
  CSurface& operator=(const CSurface&) = delete;

  // Allocates a width x height store, all black. Returns false (and stays
  // empty) when a side is not positive, the size overflows or memory is short.
  [[nodiscard]] bool Create(int width, int height);
  void Release();

  // Bytes a store of this size takes, or 0 when the size is not representable.
  static std::size_t BytesFor(int width, int height);
  static std::size_t StrideFor(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  }

  bool IsEmpty() const { return !bits_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return stride_; }
  std::uint8_t* Bits() { return bits_.get(); }
  const std::uint8_t* Bits() const { return bits_.get(); }
  // Device row y (0 = top).
  std::uint8_t* Row(int y) { return bits_.get() + stride_ * static_cast<std::size_t>(y); }
  const std::uint8_t* Row(int y) const {
    return bits_.get() + stride_ * static_cast<std::size_t>(y);
  }

  COLORREF GetPixel(int x, int y) const;
  void SetPixel(int x, int y, COLORREF c);
  // Fills device columns x0..x1-1 of row y; the caller clips.
  void FillSpan(int y, int x0, int x1, COLORREF c);
  void Fill(COLORREF c);

 private:
  struct Deleter {
    std::size_t bytes;  // as allocated
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Deleter> bits_;
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
};

enum { PS_SOLID = 0 };
enum { MM_TEXT = 1, MM_ISOTROPIC = 7 };
constexpr std::uint32_t SRCCOPY = 0x00CC0020;

class CGdiObject {
 public:
  virtual ~CGdiObject() = default;
  bool DeleteObject() {
    const bool had = created_;
    created_ = false;
    return had;
  }

 protected:
  bool created_ = false;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  // Only solid pens are drawn; any width draws the one-pixel outline.
  bool CreatePen(int style, int width, COLORREF colour);
  COLORREF Colour() const { return colour_; }

 private:
  COLORREF colour_ = RGB(0, 0, 0);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  bool CreateSolidBrush(COLORREF colour);
  COLORREF Colour() const { return colour_; }

 private:
  COLORREF colour_ = RGB(255, 255, 255);
};

// Drawing context over a CSurface. A fresh context has the MM_TEXT mapping
// (logical = device), the stock black pen and the stock white brush.
class CDC {
 public:
  CDC() = default;
  explicit CDC(CSurface* surface) : surface_(surface) {}
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  void Attach(CSurface* surface) { surface_ = surface; }

  int SetMapMode(int mode);
  void SetWindowExt(int cx, int cy);
  void SetViewportExt(int cx, int cy);
  void SetViewportOrg(int x, int y);

  // Logical to device coordinates under the current mapping.
  CPoint64 LPtoDP(std::int64_t x, std::int64_t y) const;

  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CPen* GetCurrentPen() const { return pen_; }
  CBrush* GetCurrentBrush() const { return brush_; }

  // Fills the rectangle (logical coordinates, right and bottom excluded after
  // mapping and normalising) with the brush, clipped to the surface.
  void FillRect(const CRect& rect, const CBrush* brush);

  // The ellipse inscribed in the rectangle (logical coordinates): its one-pixel
  // boundary in the pen colour, the rest in the brush colour. The pixel rule is
  // in ellipse.h. Clipped to the surface; any coordinates are harmless.
  bool Ellipse(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
  bool Ellipse(const CRect& r) { return Ellipse(r.left, r.top, r.right, r.bottom); }

  // Equal-size copy: destination (x, y, w, h) in this context's logical units,
  // source (xSrc, ySrc, wSrc, hSrc) in the source's. Rows (columns) mirror only
  // where the two rectangles run opposite ways in device units. Returns false
  // for a copy that would scale, or an operation other than SRCCOPY.
  bool StretchBlt(int x, int y, int w, int h, const CDC* src, int xSrc, int ySrc, int wSrc,
                  int hSrc, std::uint32_t rop);

  // Text output, top-left corner at the logical point. Text needs fonts, which
  // the core does not have: the host that owns a font engine installs a text
  // painter; without one the call draws nothing.
  using TextPainter =
      std::function<void(CSurface& surface, std::int64_t x, std::int64_t y, std::string_view text)>;
  void SetTextPainter(TextPainter painter) { textPainter_ = std::move(painter); }
  bool TextOut(int x, int y, std::string_view text);

  // The stock objects a fresh context starts with.
  static CPen* StockBlackPen();
  static CBrush* StockWhiteBrush();

 private:
  void UpdateScale();

  CSurface* surface_ = nullptr;
  int mapMode_ = MM_TEXT;
  std::int64_t winExtX_ = 1, winExtY_ = 1;
  std::int64_t viewExtX_ = 1, viewExtY_ = 1;
  std::int64_t viewOrgX_ = 0, viewOrgY_ = 0;
  std::int64_t effExtX_ = 1, effExtY_ = 1;  // viewport extents as the mapping applies them
  CPen* pen_ = StockBlackPen();
  CBrush* brush_ = StockWhiteBrush();
  TextPainter textPainter_;
};

// 1-bit read-back of a surface: colour 0 black, colour 1 white, rows bottom-up,
// each row `MonoRowBytes(W)` bytes, leftmost pixel in the most significant bit,
// pad bits zero. Pixels are told apart by the rule of PackPixels (monopack.h):
// the surfaces read back hold only black and white. `out` receives
// MonoRowBytes(W) * H bytes. Returns true when any pixel is white.
std::size_t MonoRowBytes(int width);
bool ReadBackMono(const CSurface& surface, std::uint8_t* out);

}  // namespace halvex
