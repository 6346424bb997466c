// Reads a JSON text as a script engine evaluates it, over nlohmann's strict parser.
#pragma once

#include <optional>
#include <string>

#include "text/json_value.h"

namespace zelbrin {

// The value of a UTF-8 JSON text, or nothing when a script engine would reject the text.
// Beyond strict JSON it takes what evaluation takes: lone surrogate escapes (read as U+FFFD),
// raw control characters other than line breaks in strings, and numbers beyond the reals
// (read as ±infinity). Containers that open deeper than kMaxJsonDepth + 1 levels are checked
// and left out; the outermost of them is held as a discarded value that no write gets past.
std::optional<Json> readJson(const std::string& utf8);

// Nesting levels of a value: 0 for a string, number, boolean or null, 1 for [] and for a cut
// (discarded) value, and so on.
int nestingDepth(const Json& value);

}  // namespace zelbrin
