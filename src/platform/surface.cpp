/*
 * Software drawing on a 24-bit surface held in memory, through a device context with logical
 * coordinates. A CDC call maps its corners with LPtoDP, orders them into a box of device pixels,
 * clips that to the surface and writes byte runs into its rows. The mapping reads effective
 * extents that UpdateScale derives, so a change of mode or extent must end in a call of it.
 * ReadBackMono then turns the finished surface into 1-bit rows stored bottom-up.
 */
#include "platform/surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/box.h"
#include "platform/ellipse.h"
#include "platform/hugealloc.h"
#include "platform/monopack.h"

namespace halvex {

// FreeZeroed chooses between free and munmap by the size, so `bytes` must be the very size that
// was asked of AllocateZeroed.
void CSurface::Deleter::operator()(std::uint8_t* p) const { FreeZeroed(p, bytes); }

std::size_t CSurface::BytesFor(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t stride = StrideFor(width);
  // Dividing tests for overflow without multiplying. 0 stands for both an empty size and one too
  // large, and Create refuses either.
  if (stride > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height)) return 0;
  return stride * static_cast<std::size_t>(height);
}

bool CSurface::Create(int width, int height) {
  // The old pixels go first: the two blocks are never held together, and a Create that fails
  // leaves an empty surface, not the former picture.
  Release();
  const std::size_t bytes = BytesFor(width, height);
  if (bytes == 0) return false;
  // Black costs nothing until drawn: the memory comes zeroed.
  auto* p = static_cast<std::uint8_t*>(AllocateZeroed(bytes));
  if (!p) return false;
  bits_ = std::unique_ptr<std::uint8_t[], Deleter>(p, Deleter{bytes});
  width_ = width;
  height_ = height;
  stride_ = StrideFor(width);
  return true;
}

void CSurface::Release() {
  bits_.reset();
  width_ = height_ = 0;
  stride_ = 0;
}

COLORREF CSurface::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x);
  // Red is the first byte of a pixel, the one whose top bit PackPixels reads.
  return RGB(p[0], p[1], p[2]);
}

void CSurface::SetPixel(int x, int y, COLORREF c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x);
  p[0] = static_cast<std::uint8_t>(GetRValue(c));
  p[1] = static_cast<std::uint8_t>(GetGValue(c));
  p[2] = static_cast<std::uint8_t>(GetBValue(c));
}

namespace {

// memset for the short runs of a disc row (tens of bytes), without a call:
// 16-byte stores, the last one overlapping.
inline void FillBytes(std::uint8_t* p, std::uint8_t value, std::size_t n) {
  if (n >= 16) {
    std::uint8_t pattern[16];
    std::memset(pattern, value, sizeof pattern);
    if (n > 256) {
      std::memset(p, value, n);
      return;
    }
    std::size_t i = 0;
    // For n = 40 this stores at 0 and 16, and the overlapping store below covers 24 to 39.
    for (; i + 16 <= n; i += 16) std::memcpy(p + i, pattern, 16);
    if (i < n) std::memcpy(p + n - 16, pattern, 16);
    return;
  }
  // Below 16 bytes an overlapping store would begin before p and overwrite the pixels to the left.
  for (std::size_t i = 0; i < n; ++i) p[i] = value;
}

}  // namespace

// Covers x0 up to but not including x1. Only an empty span is caught here: the caller must have
// clipped y, x0 and x1 to the surface.
void CSurface::FillSpan(int y, int x0, int x1, COLORREF c) {
  if (x1 <= x0) return;
  std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x0);
  const std::size_t n = static_cast<std::size_t>(x1 - x0);
  const unsigned r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  if (r == g && g == b) {
    FillBytes(p, static_cast<std::uint8_t>(r), 3 * n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(r);
    p[3 * i + 1] = static_cast<std::uint8_t>(g);
    p[3 * i + 2] = static_cast<std::uint8_t>(b);
  }
}

void CSurface::Fill(COLORREF c) {
  for (int y = 0; y < height_; ++y) FillSpan(y, 0, width_, c);
}

// Style and width are ignored: Ellipse draws its outline one pixel wide whatever was asked for.
bool CPen::CreatePen(int /*style*/, int /*width*/, COLORREF colour) {
  colour_ = colour;
  created_ = true;
  return true;
}

bool CBrush::CreateSolidBrush(COLORREF colour) {
  colour_ = colour;
  created_ = true;
  return true;
}

CPen* CDC::StockBlackPen() {
  static CPen pen(PS_SOLID, 0, RGB(0, 0, 0));
  return &pen;
}

CBrush* CDC::StockWhiteBrush() {
  static CBrush brush(RGB(255, 255, 255));
  return &brush;
}

int CDC::SetMapMode(int mode) {
  const int previous = mapMode_;
  mapMode_ = mode;
  // MM_TEXT maps one logical unit to one pixel. The setters below ignore extents in this mode, so
  // these ones stay until the mode changes; other modes start from whatever extents are set.
  if (mode == MM_TEXT) {
    winExtX_ = winExtY_ = viewExtX_ = viewExtY_ = 1;
  }
  UpdateScale();
  return previous;
}

void CDC::SetWindowExt(int cx, int cy) {
  // A zero window extent would be a divisor in UpdateScale and MapAxis, so a zero leaves the
  // former extents in force.
  if (mapMode_ == MM_TEXT || cx == 0 || cy == 0) return;
  winExtX_ = cx;
  winExtY_ = cy;
  UpdateScale();
}

void CDC::SetViewportExt(int cx, int cy) {
  if (mapMode_ == MM_TEXT || cx == 0 || cy == 0) return;
  viewExtX_ = cx;
  viewExtY_ = cy;
  UpdateScale();
}

// The origin is in device pixels and is added after scaling, so the effective extents need no
// update.
void CDC::SetViewportOrg(int x, int y) {
  viewOrgX_ = x;
  viewOrgY_ = y;
}

namespace {

// One axis of the mapping: device = org + logical * view / win (see
// UpdateScale for the isotropic mode). Saturates at the 64-bit range:
// coordinates that far out are off every surface either way.
std::int64_t Saturate(__int128 v) {
  constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v < lo ? lo : v > hi ? hi : v);
}

std::int64_t MapAxis(std::int64_t v, std::int64_t org, std::int64_t view, std::int64_t win) {
  // Equal or opposite extents are mapped in whole numbers, with no rounding. With org 100 and view
  // == -win, v = 30 gives 70: the axis is mirrored.
  if (view == win) return Saturate(static_cast<__int128>(org) + v);
  if (view == -win) return Saturate(static_cast<__int128>(org) - v);
  const long double d = static_cast<long double>(v) * view / win;
  // Tested before llround, whose result is unspecified outside the 64-bit range; the limit lies a
  // little below 2^63. Halves round away from zero: v = 5 with view 1 and win 2 gives 3, and v =
  // -5 gives -3.
  if (!(d > -9.2e18L && d < 9.2e18L)) return d < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return Saturate(static_cast<__int128>(org) + std::llround(d));
}

}  // namespace

// Writes only the effective extents and keeps those the caller set, so window and viewport extents
// may come in either order and be changed again without the adjustments adding up.
void CDC::UpdateScale() {
  effExtX_ = viewExtX_;
  effExtY_ = viewExtY_;
  if (mapMode_ == MM_ISOTROPIC) {
    // Under the isotropic mode the larger of the two scales is brought down to
    // the smaller, keeping each axis' sign, so one logical unit is as long on
    // both axes.
    const long double sx = std::fabs(static_cast<long double>(viewExtX_) / winExtX_);
    const long double sy = std::fabs(static_cast<long double>(viewExtY_) / winExtY_);
    // Window 1000 x 1000 and viewport 500 x 200 give scales 0.5 and 0.2; effExtX_ becomes 0.2 *
    // 1000 = 200, and x shrinks as much as y.
    if (sx > sy) {
      effExtX_ = static_cast<std::int64_t>(
          std::llround((viewExtX_ < 0 ? -1 : 1) * sy * std::fabs(static_cast<long double>(winExtX_))));
    } else if (sy > sx) {
      effExtY_ = static_cast<std::int64_t>(
          std::llround((viewExtY_ < 0 ? -1 : 1) * sx * std::fabs(static_cast<long double>(winExtY_))));
    }
  }
}

CPoint64 CDC::LPtoDP(std::int64_t x, std::int64_t y) const {
  return {MapAxis(x, viewOrgX_, effExtX_, winExtX_), MapAxis(y, viewOrgY_, effExtY_, winExtY_)};
}

// The context keeps the bare pointer, so the pen must outlive its selection. Null selects the
// stock pen, so drawing finds a pen to read; the former one is returned for the caller to put
// back.
CPen* CDC::SelectObject(CPen* pen) {
  CPen* previous = pen_;
  pen_ = pen ? pen : StockBlackPen();
  return previous;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* previous = brush_;
  brush_ = brush ? brush : StockWhiteBrush();
  return previous;
}

namespace {

// The device pixels between two corners, right and bottom excluded.
PixelBox Normalise(CPoint64 a, CPoint64 b) { return BoxBetween(a.x, a.y, b.x, b.y); }

}  // namespace

void CDC::FillRect(const CRect& rect, const CBrush* brush) {
  if (!surface_ || surface_->IsEmpty() || !brush) return;
  const PixelBox d = Normalise(LPtoDP(rect.left, rect.top), LPtoDP(rect.right, rect.bottom));
  // Clipped in 64 bits, so the casts to int below cannot cut off a far coordinate.
  const std::int64_t x0 = std::max<std::int64_t>(d.x0, 0);
  const std::int64_t x1 = std::min<std::int64_t>(d.x1, surface_->Width());
  const std::int64_t y0 = std::max<std::int64_t>(d.y0, 0);
  const std::int64_t y1 = std::min<std::int64_t>(d.y1, surface_->Height());
  if (x0 >= x1 || y0 >= y1) return;
  const COLORREF c = brush->Colour();
  if (x0 == 0 && x1 == surface_->Width() && GetRValue(c) == GetGValue(c) &&
      GetGValue(c) == GetBValue(c)) {
    // Whole rows: one contiguous pass, row padding included.
    std::memset(surface_->Row(static_cast<int>(y0)), static_cast<int>(GetRValue(c)),
                surface_->Stride() * static_cast<std::size_t>(y1 - y0));
    return;
  }
  for (std::int64_t y = y0; y < y1; ++y) {
    surface_->FillSpan(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), c);
  }
}

// False only when there is no surface to draw on. An ellipse too small to draw or wholly outside
// counts as drawn.
bool CDC::Ellipse(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  if (!surface_ || surface_->IsEmpty()) return false;
  const PixelBox d = Normalise(LPtoDP(x1, y1), LPtoDP(x2, y2));
  const halvex::EllipseRows rows(d.x0, d.y0, d.x1, d.y1);
  if (!rows.Drawable()) return true;
  // The drawable box: the surface.
  const std::int64_t left = 0, top = 0, right = surface_->Width(), bottom = surface_->Height();
  if (d.x1 <= left || d.x0 >= right || d.y1 <= top || d.y0 >= bottom) return true;

  const COLORREF penColour = pen_->Colour();
  const COLORREF brushColour = brush_->Colour();
  const std::int64_t jBegin = std::max<std::int64_t>(d.y0, top);
  const std::int64_t jEnd = std::min<std::int64_t>(d.y1, bottom);

  // Here b is the last pixel covered, while FillSpan excludes its end, hence the b + 1 below.
  // Columns are clipped here; rows were clipped by jBegin and jEnd.
  auto fill = [&](std::int64_t j, std::int64_t a, std::int64_t b, COLORREF c) {
    a = std::max<std::int64_t>(a, left);
    b = std::min<std::int64_t>(b, right - 1);
    if (a > b) return;
    if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) {
      // Grey (black or white): one run of equal bytes.
      FillBytes(surface_->Row(static_cast<int>(j)) + 3 * a, static_cast<std::uint8_t>(GetRValue(c)),
                3 * static_cast<std::size_t>(b - a + 1));
      return;
    }
    surface_->FillSpan(static_cast<int>(j), static_cast<int>(a), static_cast<int>(b + 1), c);
  };

  // With one colour the outline cannot be told from the inside, so the neighbouring rows need not
  // be looked at.
  if (penColour == brushColour) {
    rows.ForEachSpan(jBegin, jEnd, [&](std::int64_t j, std::int64_t a, std::int64_t b) { fill(j, a, b, brushColour); });
    return true;
  }

  // Outline: a covered pixel with a 4-neighbour outside the set. Rows are
  // single spans, so the interior of row j is its span shrunk by one at both
  // ends and cut to the spans of the rows above and below.
  for (std::int64_t j = jBegin; j < jEnd; ++j) {
    std::int64_t a, b;
    if (!rows.Span(j, a, b)) continue;
    std::int64_t au, bu, ad, bd;
    std::int64_t ia = a + 1, ib = b - 1;
    // The neighbours come from the ellipse itself, not from the clipped rows, so a shape cut off
    // by the surface's edge gets no false outline along it.
    if (rows.Span(j - 1, au, bu) && rows.Span(j + 1, ad, bd)) {
      // With row j covering 10..20, the row above 12..18 and the one below 9..21, the interior is
      // 12..18, and the pen takes 10..11 and 19..20.
      ia = std::max({ia, au, ad});
      ib = std::min({ib, bu, bd});
    } else {
      ia = 1;
      ib = 0;  // first or last row: all outline
    }
    if (ia > ib) {
      fill(j, a, b, penColour);
    } else {
      fill(j, a, ia - 1, penColour);
      fill(j, ia, ib, brushColour);
      fill(j, ib + 1, b, penColour);
    }
  }
  return true;
}

// Copies pixels one to one, mirrored where the axes run opposite ways. Sizes that differ in device
// pixels are refused, not scaled.
bool CDC::StretchBlt(int x, int y, int w, int h, const CDC* src, int xSrc, int ySrc, int wSrc,
                     int hSrc, std::uint32_t rop) {
  if (rop != SRCCOPY || !src || !surface_ || !src->surface_ || surface_->IsEmpty() ||
      src->surface_->IsEmpty()) {
    return false;
  }
  const CPoint64 d0 = LPtoDP(x, y);
  // Widened before adding, as x + w may overflow an int.
  const CPoint64 d1 = LPtoDP(std::int64_t{x} + w, std::int64_t{y} + h);
  const CPoint64 s0 = src->LPtoDP(xSrc, ySrc);
  const CPoint64 s1 = src->LPtoDP(std::int64_t{xSrc} + wSrc, std::int64_t{ySrc} + hSrc);
  const std::int64_t dw = d1.x - d0.x, dh = d1.y - d0.y;
  const std::int64_t sw = s1.x - s0.x, sh = s1.y - s0.y;
  if (std::llabs(dw) != std::llabs(sw) || std::llabs(dh) != std::llabs(sh)) return false;
  if (dw == 0 || dh == 0) return true;
  // Only a difference in direction mirrors: when both extents are negative, the two reversals
  // cancel out.
  const bool mirrorX = (dw < 0) != (sw < 0);
  const bool mirrorY = (dh < 0) != (sh < 0);
  const PixelBox dr = Normalise(d0, d1);
  const PixelBox sr = Normalise(s0, s1);
  const std::int64_t cols = dr.x1 - dr.x0, lines = dr.y1 - dr.y0;
  const CSurface& from = *src->surface_;
  CSurface& to = *surface_;

  for (std::int64_t r = 0; r < lines; ++r) {
    const std::int64_t ty = dr.y0 + r;
    // Lines are counted from the top of the destination box. For source rows 0 to 9 mirrored, r =
    // 0 reads row 9.
    const std::int64_t sy = mirrorY ? sr.y1 - 1 - r : sr.y0 + r;
    if (ty < 0 || ty >= to.Height() || sy < 0 || sy >= from.Height()) continue;
    // Columns where both the destination and the source pixel exist.
    std::int64_t cBegin = std::max<std::int64_t>(0, -dr.x0);
    std::int64_t cEnd = std::min<std::int64_t>(cols, to.Width() - dr.x0);
    if (mirrorX) {
      // Mirrored, column c reads source column sr.x1 - 1 - c. With sr.x1 = 120 and a source 100
      // wide, c starts at 20, which reads column 99, the last there is.
      cBegin = std::max(cBegin, sr.x1 - from.Width());
      cEnd = std::min(cEnd, sr.x1);
    } else {
      cBegin = std::max(cBegin, -sr.x0);
      cEnd = std::min(cEnd, from.Width() - sr.x0);
    }
    if (cBegin >= cEnd) continue;
    std::uint8_t* out = to.Row(static_cast<int>(ty));
    const std::uint8_t* in = from.Row(static_cast<int>(sy));
    if (!mirrorX) {
      std::memcpy(out + 3 * (dr.x0 + cBegin), in + 3 * (sr.x0 + cBegin),
                  static_cast<std::size_t>(3 * (cEnd - cBegin)));
    } else {
      for (std::int64_t c = cBegin; c < cEnd; ++c) {
        std::memcpy(out + 3 * (dr.x0 + c), in + 3 * (sr.x1 - 1 - c), 3);
      }
    }
  }
  return true;
}

bool CDC::TextOut(int x, int y, std::string_view text) {
  if (!surface_ || !textPainter_) return false;
  // Only the position is mapped: the text is not scaled, and the painter receives device
  // coordinates that may lie off the surface.
  const CPoint64 p = LPtoDP(x, y);
  textPainter_(*surface_, p.x, p.y, text);
  return true;
}

// Rows are padded to whole 32-bit words: 32 pixels take 4 bytes, 33 take 8.
std::size_t MonoRowBytes(int width) {
  return ((static_cast<std::size_t>(width) + 31) / 32) * 4;
}

// `out` must hold MonoRowBytes(width) * height bytes. True when at least one pixel came out white;
// an all-black or empty surface gives false.
bool ReadBackMono(const CSurface& surface, std::uint8_t* out) {
  const int width = surface.Width();
  const int height = surface.Height();
  const std::size_t rowBytes = MonoRowBytes(width);
  std::uint8_t any = 0;
  for (int r = 0; r < height; ++r) {
    // Stored row r is the surface's device row height-1-r (bottom-up).
    std::uint8_t* dst = out + rowBytes * static_cast<std::size_t>(r);
    // PackPixels writes only the bytes that hold pixels: at width 33 that is 5 of the 8, and the
    // other 3 get their zeros here.
    std::memset(dst, 0, rowBytes);
    any |= PackPixels(surface.Row(height - 1 - r), width, dst);
  }
  return any != 0;
}

}  // namespace halvex
