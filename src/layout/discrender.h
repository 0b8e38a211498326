// The disc renderer: the one place where discs become pixels. An area of a
// surface is cleared to black and mapped y-up, then the discs are painted
// white, placed by the output settings and shifted by a pixel offset.
#pragma once

#include <functional>
#include <string>

#include "layout/circlelist.h"
#include "layout/disclist.h"
#include "layout/discsource.h"
#include "layout/outputsettings.h"
#include "layout/placement.h"
#include "platform/error.h"
#include "platform/surface.h"

namespace halvex {

// Maps the area y-up with one logical unit a device pixel and the origin at its
// bottom-left corner (logical (x, y) lands on device (x, H - y)), and clears it
// to black. The mapping stays set: the tiles are cut in these coordinates.
void PrepareArea(CDC& dc, CRect area);

// Paints every disc of the parsed list with a white pen (the context's pen
// comes back afterwards; its brush is the stock white one).
void PaintDiscs(CDC& dc, const DiscList& list, const OutputSettings& s, int xOffset, int yOffset);

// The same, reading the source disc by disc (the reference walk): what gives
// no disc draws nothing and is counted in `tally` with the discs. `placed`,
// when given, is told each disc's rectangle as it is drawn. The source's
// errors (CircleListUnreadable when it cannot be read).
[[nodiscard]] Error PaintDiscSource(CDC& dc, const DiscSource& source, const OutputSettings& s, int xOffset,
                                    int yOffset, ListTally& tally,
                                    const std::function<void(const DiscRect&)>& placed = {});

}  // namespace halvex
