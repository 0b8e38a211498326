// State of the Caps, Num and Scroll Lock keys, where the windowing system
// tells it (X11: the keyboard extension's indicators).
#pragma once

namespace halvex {

struct LockKeyState {
  bool bKnown = false;
  bool bCaps = false;
  bool bNum = false;
  bool bScroll = false;
};

LockKeyState QueryLockKeys();

}  // namespace halvex
