// zelbrin-cli's requests to the service: the window's book page, chapter pages and audio-address
// lookups, sent with the cookies of the user's cookies file where they match, through the run's
// proxy, and only to a server whose certificate is trusted.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/cookie_jar.h"
#include "download/task_param.h"
#include "net/certificate_trust.h"
#include "net/fetch.h"
#include "net/http_request.h"
#include "net/http_stream.h"
#include "net/proxy_environment.h"
#include "text/text.h"

namespace zelbrin::cli {

struct ServiceAnswer {
    Bytes body;
    int status = 0;  // 0: no answer at all (refused, unresolved, timed out, TLS failed)
    RequestFailure failure = RequestFailure::none;  // with status 0: which of those, if known
    bool certificateRefused = false;                // the server's certificate was not trusted
    Text proxy;  // the proxy it went through, as shown; "" direct
};

// How every request of a run reaches its server and which certificates it trusts: pages,
// lookups and audio alike. Checked certificates and no proxy unless a run says otherwise.
struct Reach {
    CertificateTrust certificates{true, {}};
    ProxyPlan proxies = ProxyPlan::direct();
};

// The run's Reach, for the life of the scope. Made before the run's first request, so the
// threads that send them only read it.
class ReachScope {
public:
    explicit ReachScope(Reach reach);
    ~ReachScope();
    ReachScope(const ReachScope&) = delete;
    ReachScope& operator=(const ReachScope&) = delete;

private:
    Reach saved_;
};

// The run's proxy and certificate check, for a transfer of `task.url`.
void applyReach(TaskParam& task);

// Why the service gave no usable answer: "connection refused", "it answered HTTP 503"; "" when
// it answered (a 4xx is an answer).
Text unansweredReason(int status, RequestFailure failure);

// One request; `method` a FetchMethod (net/fetch.h). The run's Reach unless one is given.
// `stop`, fired from another thread, ends the request under way as one that got no answer.
ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies);
ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies,
                         const Reach& reach, StreamCancel* stop = nullptr);

// The audio address the service under the prefix `base` gives for chapter `resId` of book
// `bookId`; "" when none.
Text audioAddress(std::string_view base, int bookId, std::string_view resId,
                  const CookieJar& cookies);

// The same lookup, with how the service answered: a chapter it has no address for is another
// thing than a service that is gone.
struct AudioLookup {
    Text address;     // "" when none
    Text unanswered;  // unansweredReason of the lookup: "" when the service answered
};
AudioLookup lookUpAudioAddress(std::string_view base, int bookId, std::string_view resId,
                               const CookieJar& cookies);

// The audio-address lookups of a run, started in the book's order on threads of their own (a few
// under way at once, so that a far link's round trips do not add up) while the chapters before
// them download, so that a chapter's transfer can start the moment the one before it allows. They
// run at most `depth` chapters past the newest one started: an address the service hands out may
// expire, so the whole book is not looked up at once. The lookups go the way the run's Reach said
// when it was made.
class AddressLookahead {
public:
    // `addresses`: each chapter's lookup address (audioLookupAddress), in download order.
    AddressLookahead(std::vector<Text> addresses, CookieJar cookies, int depth);
    // Aborts the lookups under way and waits for their threads, so that none outlives the run:
    // one still inside the TLS library when the program exits would crash it there. A lookup
    // that cannot be aborted (Wine's WinHTTP) is left to end at its time-out after a short
    // wait: a stop must not wait for that.
    ~AddressLookahead();
    AddressLookahead(const AddressLookahead&) = delete;
    AddressLookahead& operator=(const AddressLookahead&) = delete;

    // Chapter `index` (0-based, in download order) has started: lookups go on up to
    // index + depth.
    void started(int index);
    // The answer to chapter `index`'s lookup, waiting for it; none once `stopRequested` is set,
    // or when it is no longer fresh enough to use (look it up anew then).
    std::optional<ServiceAnswer> answer(int index, const std::atomic<bool>& stopRequested);
    // The same without waiting: none while it is not there yet.
    std::optional<ServiceAnswer> readyAnswer(int index);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

}  // namespace zelbrin::cli
