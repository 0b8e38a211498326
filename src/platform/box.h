// A box of pixels or tiles: x0 <= x < x1 and y0 <= y < y1, empty when either
// range is. Which way y runs belongs to the coordinates, not to the box: the
// function that makes one says so.
#pragma once

#include <algorithm>
#include <cstdint>

namespace halvex {

template <typename T>
struct Box {
  T x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  T Width() const { return x1 - x0; }
  T Height() const { return y1 - y0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const Box&) const = default;
};

// The box between two corners given in either order.
template <typename T>
Box<T> BoxBetween(T xa, T ya, T xb, T yb) {
  return {std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
}

using PixelBox = Box<std::int64_t>;

}  // namespace halvex
