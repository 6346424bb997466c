// The real network parts the https tests stand on: a TLS front with a certificate for the
// wrong host name, a CONNECT proxy of our own that records what it received, and Debian's
// tinyproxy. They run in one Python helper that ctest starts beside the tests
// (net_helpers.py); a test asks it over a control connection, natively and under Wine alike.
// Everything a NetHelpers opened closes with it.
#pragma once

#include <string>
#include <vector>

#include "socket.h"
#include "tests/support/under_wine.h"

namespace zelbrin {

class NetHelpers {
public:
    // False when the helper is not running (its port file is missing).
    bool connect();

    // Each returns the new listener's port, 0 on failure. `credentials` "user:password",
    // or "" for a proxy that asks for none.
    // `issuer` "private": a certificate for "localhost" issued by the helper's own authority,
    // whose certificate is privateAuthorityFile(); "other": for "localhost" from an authority
    // known nowhere; "": self-signed for "wrong.example".
    int tlsFront(int backendPort, const std::string& issuer = "");
    static std::string privateAuthorityFile();
    int proxy(const std::string& credentials = "");
    int tinyproxy(const std::string& credentials = "");
    // The request heads the proxy on `port` received, in order.
    std::vector<std::string> proxyLog(int port);

private:
    std::string ask(const std::string& line);

    fake_service::Socket control_;
    std::string pending_;
};

}  // namespace zelbrin
