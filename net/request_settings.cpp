#include "net/request_settings.h"

#include <algorithm>

#include "net/http_request.h"
#include "text/charset.h"

namespace zelbrin {

bool sameHeaderName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool fitsOnOneLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Text proxyWithPort(std::string_view proxy) {
    Text address(proxy);
    if (!address.empty() && address.find(':') == Text::npos) address += ":80";
    return address;
}

Text headerTextFromWire(std::string_view raw) {
    bool ascii = std::all_of(raw.begin(), raw.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; });
    if (ascii) return Text(raw);
    // A zero byte would end the conversion early; it has no business in a header anyway.
    Text cleaned(raw);
    std::replace(cleaned.begin(), cleaned.end(), '\0', '?');
    return utf8ToGbk(cleaned);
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
        if (!name.empty() && sameHeaderName(header.first, name)) {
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
    if (option == kOptionIgnoreCertificateErrors) ignoredCertificateErrors = value;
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
