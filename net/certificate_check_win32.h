// CertificateTrust for the WinHTTP backends. WinHTTP checks a server's certificate against the
// system's store during the handshake, unless told to waive errors; the extra authorities of
// --ca-certificate it cannot be given, and not every WinHTTP checks at all. So the request keeps
// WinHTTP's own check where it can, and the certificate is checked here once more, with the
// platform's chain engine, before anything of the answer is used.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "net/certificate_trust.h"

namespace zelbrin {

// WINHTTP_OPTION_SECURITY_FLAGS for a request under `trust`: every error waived when it does
// not check; with extra authorities only the unknown authority, which ours then judges.
DWORD securityFlagsFor(const CertificateTrust& trust);

// True when a send that failed with `error` failed on the server's certificate.
bool certificateError(DWORD error);

// The certificate the server of `request` (an https request with its answer's headers) showed:
// it chains to an authority of the system's root store or of `extraAuthorities` (PEM), is valid
// now and for a server, and names `host`.
bool serverCertificateTrusted(HINTERNET request, const std::wstring& host,
                              const Text& extraAuthorities);

}  // namespace zelbrin
