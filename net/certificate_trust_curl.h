// CertificateTrust on a libcurl easy handle, for both curl backends.
#pragma once

#include <curl/curl.h>

#include "net/certificate_trust.h"

namespace zelbrin {

// Adds `pem`'s authorities to those libcurl trusts by default (the system's bundle); nothing
// when `pem` is empty. https://curl.se/libcurl/c/CURLOPT_CAINFO_BLOB.html
void addExtraAuthorities(CURL* handle, const Text& pem);

// Checks the certificate and its host name as `trust` says, or accepts any.
void applyCertificateTrust(CURL* handle, const CertificateTrust& trust);

// True when `code` is libcurl refusing the server's certificate.
inline bool certificateRefused(CURLcode code) { return code == CURLE_PEER_FAILED_VERIFICATION; }

}  // namespace zelbrin
