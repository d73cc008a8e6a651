// Reading file names as the program's DOS-style names are written: "/", "\"
// and a drive's ":" separate the components, and the extension is whatever
// follows a "." in the last component.
#pragma once

#include <string_view>

namespace qb::plat {

// Whether the last component of `name` holds a "." (a name ending in "."
// has an empty extension, which counts: no default extension is added to it).
bool hasExtension(std::string_view name);

}  // namespace qb::plat
