#include "net/certificate_trust_curl.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace zelbrin {
namespace {

// CURLOPT_CAINFO would replace the system's bundle and CURLOPT_CAINFO_BLOB does too, so the
// blob carries both: the bundle libcurl was built to read, then the user's authorities. Made
// once per set of extra authorities (a run has one), not once per request.
std::string bundleWith(CURL* handle, const Text& pem) {
    static std::mutex mutex;
    static Text madeFor;
    static std::string made;
    std::lock_guard lock(mutex);
    if (made.empty() || madeFor != pem) {
        char* systemBundle = nullptr;
        curl_easy_getinfo(handle, CURLINFO_CAINFO, &systemBundle);
        made.clear();
        if (systemBundle != nullptr) {
            std::ifstream in(systemBundle, std::ios::binary);
            made.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        made += "\n" + pem + "\n";
        madeFor = pem;
    }
    return made;
}

}  // namespace

void addExtraAuthorities(CURL* handle, const Text& pem) {
    if (pem.empty()) return;
    std::string bundle = bundleWith(handle, pem);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

void applyCertificateTrust(CURL* handle, const CertificateTrust& trust) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, trust.check ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, trust.check ? 2L : 0L);
    if (trust.check) addExtraAuthorities(handle, trust.extraAuthorities);
}

}  // namespace zelbrin
