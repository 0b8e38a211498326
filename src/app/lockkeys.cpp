/*
 * Reads the lock keys' indicators from the X server over Qt's own display connection. Without X11,
 * or when no indicator can be read, bKnown stays false and the three flags mean nothing.
 */
#include "app/lockkeys.h"

#include <QGuiApplication>
#include <X11/XKBlib.h>

namespace halvex {

LockKeyState QueryLockKeys() {
  LockKeyState state;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return state;
  auto named = [display](const char* name, bool& on) {
    // True asks only for an atom that already exists, so an unknown name gives None instead of
    // being created on the server.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return false;
    Bool value = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &value, nullptr, nullptr)) return false;
    on = value;
    return true;
  };
  // Each result is stored first, because calling inside the || would stop at the first success and
  // leave the other flags unread.
  const bool caps = named("Caps Lock", state.bCaps);
  const bool num = named("Num Lock", state.bNum);
  const bool scroll = named("Scroll Lock", state.bScroll);
  state.bKnown = caps || num || scroll;
  return state;
}

}  // namespace halvex
