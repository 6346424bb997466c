// Writes a value as JSON.stringify does: compact, members in order, reals in the script's
// number form (1 not 1.0, -0 as 0, 1e21 as 1e+21), infinities and NaN as null.
#pragma once

#include <optional>
#include <string>

#include "text/json_value.h"

namespace zelbrin {

// UTF-8 JSON, or nothing when the value nests deeper than kMaxJsonDepth.
std::optional<std::string> writeJson(const Json& value);

// A finite real as the script writes numbers («1», «0.1», «1e+21», «1.5e-7»).
std::string scriptNumberText(double value);

}  // namespace zelbrin
