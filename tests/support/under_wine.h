// Whether the Windows build runs under Wine, whose WinHTTP (8.0) differs from Windows': one
// connection pool per process, no proxy credentials in a CONNECT, a 407 to a CONNECT given up
// only at its time-out, and a blocked synchronous call that closing its handle does not end.
#pragma once

#include <cstdlib>

namespace zelbrin {

inline bool underWine() {
#ifdef _WIN32
    return std::getenv("WINEPREFIX") != nullptr;
#else
    return false;
#endif
}

}  // namespace zelbrin
