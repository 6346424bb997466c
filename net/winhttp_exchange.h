// The WinHTTP calls both backends make on one request handle, each written once: headers and
// options in, the request out, the status and the header block back.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "text/text.h"

namespace zelbrin {

// Adds "Name: value", replacing a header of that name WinHTTP would send otherwise.
void addRequestHeader(HINTERNET request, const Text& line);

// Sets an option whose value is one DWORD (flags, a limit, a time in ms).
void setNumberOption(HINTERNET request, DWORD option, DWORD value);

// Sends the request with `payload` as its body (none when empty) and waits for the answer's
// headers. False on any failure; GetLastError() tells which.
bool sendAndReceive(HINTERNET request, const Bytes& payload);

// The status of the answer received; 0 when there is none.
DWORD statusCode(HINTERNET request);

// The text WinHttpQueryHeaders gives for `infoLevel`, whatever its length; none when the
// answer lacks it.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD infoLevel);

// The raw header block without its status line: "Name: value" lines, CR LF separated, in
// code page 936.
Text responseHeaderLines(HINTERNET request);

}  // namespace zelbrin
