// Number parsing in the "C" locale whatever the process locale is: a Qt
// application sets the process locale from the environment, and under a
// comma-decimal locale "0.5" would scan as 0.
#pragma once

#include <locale.h>

namespace halvex {

// While alive, the calling thread uses the "C" locale; the previous one comes
// back when it ends. Thread-local, so other threads are not affected. Throws
// std::bad_alloc when the "C" locale object could not be made.
class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace halvex
