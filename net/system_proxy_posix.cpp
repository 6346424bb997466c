// Outside Windows the system's proxy settings are the environment's variables, read already.
#include "net/proxy_environment.h"

namespace zelbrin {

std::optional<ProxyServer> systemProxyFor(std::string_view) { return std::nullopt; }

}  // namespace zelbrin
