/*
 * Counts PEM certificate blocks and takes the host part of an address for messages; neither
 * function keeps any state.
 */
#include "net/certificate_trust.h"

namespace zelbrin {

int pemCertificateCount(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    int count = 0;
    for (auto at = pem.find(kBegin); at != std::string_view::npos;
         at = pem.find(kBegin, at + kBegin.size()))
        ++count;
    return count;
}

Text addressHost(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    std::string_view rest = url.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return Text(rest);
}

}  // namespace zelbrin
