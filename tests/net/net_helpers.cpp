#include "net_helpers.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace zelbrin {

bool NetHelpers::connect() {
    std::ifstream file(ZELBRIN_NET_HELPERS_DIR "/port");
    int port = 0;
    if (!(file >> port) || port <= 0) return false;
    control_ = fake_service::connectLoopback(port);
    return control_.valid();
}

std::string NetHelpers::ask(const std::string& line) {
    if (!control_.valid()) return {};
    std::string request = line + "\n";
    if (!fake_service::sendAll(control_, request.data(), request.size())) return {};
    for (;;) {
        std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        char buffer[4096];
        long got = fake_service::receiveSome(control_, buffer, sizeof buffer);
        if (got <= 0) return {};
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

namespace {

int portOf(const std::string& answer) {
    try {
        return std::stoi(answer);
    } catch (...) {
        return 0;
    }
}

}  // namespace

int NetHelpers::tlsFront(int backendPort, const std::string& issuer) {
    return portOf(ask("tls " + std::to_string(backendPort) + (issuer.empty() ? "" : " " + issuer)));
}

std::string NetHelpers::privateAuthorityFile() { return ZELBRIN_NET_HELPERS_DIR "/private-ca.pem"; }

int NetHelpers::proxy(const std::string& credentials) {
    return portOf(ask("proxy " + (credentials.empty() ? "-" : credentials)));
}

int NetHelpers::tinyproxy(const std::string& credentials) {
    return portOf(ask("tinyproxy " + (credentials.empty() ? "-" : credentials)));
}

std::vector<std::string> NetHelpers::proxyLog(int port) {
    auto parsed = nlohmann::json::parse(ask("log " + std::to_string(port)), nullptr, false);
    if (!parsed.is_array()) return {};
    return parsed.get<std::vector<std::string>>();
}

}  // namespace zelbrin
