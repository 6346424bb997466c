#include "net/winhttp_exchange.h"

#include "net/header_lines.h"
#include "text/wide_text.h"

namespace zelbrin {

void addRequestHeader(HINTERNET request, const Text& line) {
    std::wstring header = widen(line);
    WinHttpAddRequestHeaders(request, header.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
}

void setNumberOption(HINTERNET request, DWORD option, DWORD value) {
    WinHttpSetOption(request, option, &value, sizeof value);
}

bool sendAndReceive(HINTERNET request, const Bytes& payload) {
    auto length = static_cast<DWORD>(payload.size());
    LPVOID data =
        payload.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<std::uint8_t*>(payload.data());
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0) &&
           WinHttpReceiveResponse(request, nullptr);
}

DWORD statusCode(HINTERNET request) {
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return code;
}

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD infoLevel) {
    // The first call only measures: it fails with the size the text needs, in bytes.
    DWORD size = 0;
    WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return text;
}

namespace {

// WinHTTP hands header bytes over widened one by one through the ANSI code page: each
// character back to its byte gives the header as it came (the service's UTF-8), which is then
// read as every backend reads it. Read as UTF-16 text instead, «中» became "???".
std::string wireBytes(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) {
        if (c <= 0xFF) {
            bytes += static_cast<char>(c);
            continue;
        }
        char out[8];
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, out, sizeof out, nullptr, &lost);
        if (n <= 0 || lost)
            bytes += '?';
        else
            bytes.append(out, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

Text responseHeaderLines(HINTERNET request) {
    std::optional<std::wstring> raw = queryHeader(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    if (!raw) return {};
    Text all = headerTextFromWire(wireBytes(*raw));
    std::size_t statusLineEnd = all.find("\r\n");
    return statusLineEnd == Text::npos ? Text{} : all.substr(statusLineEnd + 2);
}

}  // namespace zelbrin
