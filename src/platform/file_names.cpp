/*
 * Decides whether a name's last component has a dot by checking that the last dot follows the last
 * separator.
 */
#include "platform/file_names.h"

namespace qb::plat {

bool hasExtension(std::string_view name) {
  size_t separator = name.find_last_of("/\\:");
  size_t dot = name.rfind('.');
  // For "a.b/c", the dot is at 1 and the separator at 3, so the result is false.
  return dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
}

}  // namespace qb::plat
