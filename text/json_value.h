// The value type behind JsonDocument, and how deep a value may nest before reading it as text
// fails. Shared by the document and its reader and writer only.
#pragma once

#include <nlohmann/json.hpp>

namespace zelbrin {

using Json = nlohmann::ordered_json;

// Writing a value nested deeper than this fails, as a script engine runs out of stack. Read
// texts are cut one level below it, so nothing stored can make a copy or a write recurse
// further than kMaxJsonDepth + 1 levels.
inline constexpr int kMaxJsonDepth = 512;

}  // namespace zelbrin
