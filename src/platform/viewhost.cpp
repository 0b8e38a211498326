/*
 * Takes what follows the last dot in a path's last component: "a.b/c.tar.gz" gives "gz", "a.b/c"
 * an empty string.
 */
#include "platform/viewhost.h"

std::string FileExtOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}
