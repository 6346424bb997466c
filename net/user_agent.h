// The User-Agent every request of the program carries, whichever client sends it.
#pragma once

namespace zelbrin {

inline constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

}  // namespace zelbrin
