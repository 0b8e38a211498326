#include "platform/clocale.h"

#include <new>

namespace halvex {

namespace {
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}
}  // namespace

CLocaleScope::CLocaleScope() {
  // Without its locale object (memory was short when it was made) the scan
  // would read numbers in the process's locale: that is no scan at all.
  const locale_t c = CLocale();
  if (c == static_cast<locale_t>(0)) throw std::bad_alloc();
  previous_ = uselocale(c);
}

CLocaleScope::~CLocaleScope() { uselocale(previous_); }

}  // namespace halvex
