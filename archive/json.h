#pragma once
// JSON text for the listings and the patches: written here, so every writer escapes alike.

#include <string>
#include <string_view>

namespace qb {

// utf8 as one JSON string, quoted, with quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view utf8);

} // namespace qb
