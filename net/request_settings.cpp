#include "net/request_settings.h"

#include "net/http_request.h"
#include "text/ascii_case.h"

namespace zelbrin {

bool fitsOnOneLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Text proxyWithPort(std::string_view proxy) {
    Text address(proxy);
    if (!address.empty() && address.find(':') == Text::npos) address += ":80";
    return address;
}

void RequestSettings::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    timeouts = std::array<int, 4>{resolveMs, connectMs, sendMs, receiveMs};
}

void RequestSettings::setProxy(int setting, std::string_view proxyText) {
    proxy = setting == kProxySettingNamed ? Text(proxyText) : Text();
}

void RequestSettings::setProxyCredentials(std::string_view user, std::string_view password) {
    proxyUser = Text(user);
    proxyPassword = Text(password);
    proxyCredentialsGiven = true;
}

void RequestSettings::setRequestHeader(std::string_view name, std::string_view value) {
    if (!fitsOnOneLine(name) || !fitsOnOneLine(value)) return;
    for (auto& header : headers) {
        if (!name.empty() && equalsIgnoringAsciiCase(header.first, name)) {
            header.second = Text(value);
            return;
        }
    }
    headers.emplace_back(Text(name), Text(value));
}

void RequestSettings::open(std::string_view verbText, std::string_view urlText) {
    verb = Text(verbText);
    url = Text(urlText);
    followRedirects = true;
    ignoredCertificateErrors = 0;
}

void RequestSettings::setOption(int option, int value) {
    if (option == kOptionFollowRedirects) followRedirects = value != 0;
    if (option == kOptionIgnoreCertificateErrors && !certificateCheckRequired)
        ignoredCertificateErrors = value;
}

bool RequestSettings::sendable() const {
    return !url.empty() && fitsOnOneLine(url) && fitsOnOneLine(proxy);
}

void RequestSettings::endExchange() {
    headers.clear();
    proxyUser.clear();
    proxyPassword.clear();
    proxyCredentialsGiven = false;
}

}  // namespace zelbrin
