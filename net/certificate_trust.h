// Which server certificates a request accepts. The window ignores certificate errors; zelbrin-cli
// checks them, against the system's authorities and any the user adds. One record, read by both
// request backends (fetchUrl's and streamGet's) on both platforms.
#pragma once

#include <string_view>

#include "text/text.h"

namespace zelbrin {

struct CertificateTrust {
    bool check = false;     // false: any certificate is accepted
    Text extraAuthorities;  // PEM text: authorities trusted beside the system's ones
};

// The number of "-----BEGIN CERTIFICATE-----" blocks in `pem`.
int pemCertificateCount(std::string_view pem);

// "host" or "host:port" of an address ("https://host:port/path"); "" when it names none. For
// messages: what the user typed, without any user name or password in it.
Text addressHost(std::string_view url);

}  // namespace zelbrin
