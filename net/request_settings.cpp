/*
 * Stores and checks what a request is told before it sends. The free helpers judge line breaks,
 * web addresses and proxy texts, and sendable() applies them to the stored address and proxy.
 * open() resets redirects and certificate waivers but keeps headers and proxy credentials: only
 * endExchange() clears those.
 */
#include "net/request_settings.h"

#include "net/http_request.h"
#include "text/ascii_case.h"

namespace zelbrin {

bool fitsOnOneLine(std::string_view text) {
    // The view is built with length 3 so the zero byte is one of the characters searched; a plain
    // literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool isPortNumber(std::string_view digits) {
    // More than five digits is refused before summing, so the int cannot overflow; "65536" passes
    // this test and fails the range check below.
    if (digits.empty() || digits.size() > 5) return false;
    int port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

}  // namespace

bool isWebAddress(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!startsWithIgnoringCase(url, scheme)) continue;
        std::string_view rest = url.substr(scheme.size());
        return !rest.empty() && rest.find_first_of("/?#") != 0;
    }
    return false;
}

std::optional<Text> proxyHostPort(std::string_view proxy) {
    if (startsWithIgnoringCase(proxy, "http://")) proxy.remove_prefix(7);
    if (!proxy.empty() && proxy.back() == '/') proxy.remove_suffix(1);
    if (proxy.empty()) return std::nullopt;
    // Only a host and a port: no other scheme, no credentials, no path, no blanks or breaks.
    for (char c : proxy)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '\\')
            return std::nullopt;
    std::size_t hostEnd = proxy.find(':');
    if (proxy.front() == '[') {  // an IPv6 address, which holds colons of its own
        hostEnd = proxy.find(']');
        // "[" with no "]", or an empty "[]", names no host; otherwise hostEnd moves past the
        // bracket, so "[::1]:3128" gives hostEnd 5 and port ":3128".
        if (hostEnd == std::string_view::npos || hostEnd == 1) return std::nullopt;
        ++hostEnd;
    }
    if (hostEnd == 0) return std::nullopt;
    // "proxy" has no colon, so hostEnd is npos and the result is "proxy:80"; "proxy:" reaches the
    // port check with nothing after the colon and is refused.
    if (hostEnd >= proxy.size()) return Text(proxy) + ":80";
    std::string_view port = proxy.substr(hostEnd);
    if (port[0] != ':' || !isPortNumber(port.substr(1))) return std::nullopt;
    return Text(proxy);
}

Text proxyWithPort(std::string_view proxy) { return proxyHostPort(proxy).value_or(Text()); }

void RequestSettings::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    timeouts = RequestTimeouts{resolveMs, connectMs, sendMs, receiveMs};
}

void RequestSettings::setProxy(int setting, std::string_view proxyText) {
    // Any setting but kProxySettingNamed clears the proxy, so the request goes direct.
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
        // Names match in any case: setting "accept" after "Accept" replaces the value and keeps
        // the first spelling.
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
    // Once certificateCheckRequired is set, this option leaves ignoredCertificateErrors as it was.
    if (option == kOptionIgnoreCertificateErrors && !certificateCheckRequired)
        ignoredCertificateErrors = value;
}

bool RequestSettings::sendable() const {
    return isWebAddress(url) && fitsOnOneLine(url) && (proxy.empty() || proxyHostPort(proxy));
}

void RequestSettings::endExchange() {
    headers.clear();
    proxyUser.clear();
    proxyPassword.clear();
    proxyCredentialsGiven = false;
}

}  // namespace zelbrin
