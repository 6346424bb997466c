// https://learn.microsoft.com/windows/win32/api/wincrypt/nf-wincrypt-certgetcertificatechain
// https://learn.microsoft.com/windows/win32/api/wincrypt/nf-wincrypt-certverifycertificatechainpolicy
#include "net/certificate_check_win32.h"

#include <wincrypt.h>

#include <map>
#include <memory>
#include <mutex>

namespace zelbrin {
namespace {

// Frees a certificate context. It is used for the server's certificate, which WinhttpQueryOption
// hands over as a context of its own, and for the copy that CertFindCertificateInStore returns.
struct CertificateDeleter {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
struct ChainDeleter {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
// Closing with flags 0 does not force the store shut: certificates still referenced from it stay
// valid until they are freed.
struct StoreDeleter {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;
using Store = std::unique_ptr<void, StoreDeleter>;

// A memory store with the certificates of `pem`.
Store storeOf(const Text& pem) {
    // When the store cannot be opened, a null store is returned, and extraStore will try again on
    // its next call.
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return store;
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    // Each search starts one past the last BEGIN marker. A BEGIN with no END after it ends the
    // loop, because no later block can be complete.
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != Text::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        const std::size_t end = pem.find(kEnd, at);
        if (end == Text::npos) break;
        const std::string block = pem.substr(at, end + kEnd.size() - at);
        DWORD size = 0;
        // Two calls: the first, with no buffer, only reports how many DER bytes the block holds;
        // the second fills `der`. A block that fails to decode is skipped, and the rest of the
        // bundle still loads.
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                  &size, nullptr, nullptr))
            continue;
        // A certificate that appears twice in the bundle replaces the one already added rather
        // than failing.
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    }
    return store;
}

// The run's extra authorities are the same for every request: their store is made once and
// kept for the life of the process.
HCERTSTORE extraStore(const Text& pem) {
    // The map is keyed by the PEM text itself, so each different bundle gets its own store.
    // Entries are never erased, which keeps the returned handle valid after the lock is released.
    static std::mutex mutex;
    static std::map<Text, Store> stores;
    std::lock_guard lock(mutex);
    Store& store = stores[pem];
    if (!store) store = storeOf(pem);
    return store.get();
}

// The chain from `certificate` up, with the server's other certificates and the extra
// authorities to build it from.
Chain chainOf(const CERT_CONTEXT* certificate, HCERTSTORE extra) {
    // A collection store lets the chain engine search the server's certificates and the extra
    // authorities together, as additional stores besides the system's.
    Store candidates(
        CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!candidates) return nullptr;
    CertAddStoreToCollection(candidates.get(), certificate->hCertStore, 0, 0);
    if (extra) CertAddStoreToCollection(candidates.get(), extra, 0, 0);
    // The chain must serve TLS server authentication. With AND matching and this single usage, a
    // certificate not allowed for it marks the chain as having the wrong usage.
    LPSTR serverUse[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverUse;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    // A null engine is the default one, which builds up to the system's own roots.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, candidates.get(), &para, 0, nullptr,
                                 &chain))
        return nullptr;
    return Chain(chain);
}

// The chain ends at one of the user's own authorities.
bool rootIsExtra(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE extra) {
    // rgpChain[0] is the chain from the server's certificate; its last element is the root it
    // reached.
    if (!extra || chain->cChain == 0) return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (simple->cElement == 0) return false;
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    Certificate found(
        CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr));
    return static_cast<bool>(found);
}

}  // namespace

DWORD securityFlagsFor(const CertificateTrust& trust) {
    // When checking is off, unknown authority, date, name and usage errors are all let through
    // WinHTTP.
    if (!trust.check)
        return SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    // With extra authorities, only an unknown authority is let through, because WinHTTP trusts
    // only the system's roots. Without them, no flags are set.
    return trust.extraAuthorities.empty() ? 0 : SECURITY_FLAG_IGNORE_UNKNOWN_CA;
}

bool certificateError(DWORD error) {
    // Windows names the failed check (SECURE_FAILURE, or one of the SECURE_CERT_* errors);
    // Wine reports every refused certificate as a failed secure channel.
    return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
           error == ERROR_WINHTTP_SECURE_INVALID_CA ||
           error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
           error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
           error == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE ||
           error == ERROR_WINHTTP_SECURE_INVALID_CERT;
}

bool serverCertificateTrusted(HINTERNET request, const std::wstring& host,
                              const Text& extraAuthorities) {
    const CERT_CONTEXT* shown = nullptr;
    DWORD size = sizeof shown;
    // The option yields a pointer to a context, so the buffer is the pointer itself.
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &shown, &size) || !shown)
        return false;
    Certificate certificate(shown);
    HCERTSTORE extra = extraAuthorities.empty() ? nullptr : extraStore(extraAuthorities);
    Chain chain = chainOf(certificate.get(), extra);
    if (!chain) return false;
    DWORD errors = chain->TrustStatus.dwErrorStatus;
    const bool ownRoot = rootIsExtra(chain.get(), extra);
    // An untrusted root is forgiven only when it is one of the supplied authorities. Any other
    // error bit still fails the check.
    if (ownRoot) errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    // Revocation is not asked for (WinHTTP does not check it by default either).
    errors &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                  CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (errors != 0) return false;

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The SSL policy checks this host name against the certificate.
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    // The policy would still object to a root outside the system's store; the user named it.
    ssl.fdwChecks = ownRoot ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The call succeeds even when the policy refuses the chain; the refusal shows only in
    // status.dwError.
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
           status.dwError == 0;
}

}  // namespace zelbrin
