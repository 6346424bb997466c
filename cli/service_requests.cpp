#include "cli/service_requests.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "download/sequence.h"
#include "net/fetch.h"
#include "net/http_request.h"
#include "text/chrono.h"

namespace zelbrin::cli {
namespace {

Reach& runReach() {
    static Reach reach;
    return reach;
}

}  // namespace

ReachScope::ReachScope(Reach reach) : saved_(std::exchange(runReach(), std::move(reach))) {}
ReachScope::~ReachScope() { runReach() = std::move(saved_); }

void applyReach(TaskParam& task) {
    const Reach& reach = runReach();
    task.certificates = reach.certificates;
    task.httpProxy.reset();
    task.httpProxyUser.reset();
    if (auto proxy = reach.proxies.proxyFor(task.url)) {
        task.httpProxy = proxy->address;
        if (proxy->credentials) {
            task.httpProxyUser = proxy->user;
            task.httpProxyPassword = proxy->password;
        }
    }
}

ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies) {
    return askService(url, method, cookies, runReach());
}

ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies,
                         const Reach& reach, StreamCancel* stop) {
    FetchOptions options;
    options.method = method;
    // Only a matching cookie makes a "Cookie" header: without one the request is the window's.
    if (Text header = cookies.headerFor(url); !header.empty()) {
        options.cookies = std::move(header);
        options.autoMergeCookies = false;
    }
    // The request object carries the check: fetchUrl waives every certificate error, as the
    // window asks, unless its object insists.
    HttpRequest request;
    if (reach.certificates.check)
        request.requireCertificateCheck(reach.certificates.extraAuthorities);
    options.requestObject = &request;
    ServiceAnswer answer;
    if (auto proxy = reach.proxies.proxyFor(url)) {
        options.proxy = proxy->address;
        options.proxyUser = proxy->user;
        options.proxyPassword = proxy->password;
        answer.proxy = shownProxy(*proxy);
    }
    std::optional<InterruptScope> stopping;
    if (stop) stopping.emplace(*stop, [&request] { request.abort(); });
    answer.body = fetchUrl(url, options);
    answer.status = options.status;
    answer.failure = options.failure;
    answer.certificateRefused = request.certificateRefused();
    return answer;
}

Text unansweredReason(int status, RequestFailure failure) {
    if (status == 0)
        return toText(failure == RequestFailure::none ? RequestFailure::other : failure);
    if (status >= 500) return "it answered HTTP " + std::to_string(status);
    return {};
}

AudioLookup lookUpAudioAddress(std::string_view base, int bookId, std::string_view resId,
                               const CookieJar& cookies) {
    const ServiceAnswer answer =
        askService(audioLookupAddress(base, bookId, resId), kMethodGet, cookies);
    return {audioAddressFrom(answer.body), unansweredReason(answer.status, answer.failure)};
}

Text audioAddress(std::string_view base, int bookId, std::string_view resId,
                  const CookieJar& cookies) {
    // The window's lookup, with the cookies it cannot take.
    return audioAddressFrom(
        askService(audioLookupAddress(base, bookId, resId), kMethodGet, cookies).body);
}

namespace {

// An address looked up longer ago than this is looked up again before use: the service's audio
// addresses may carry an expiry, and a long chapter before it could outlast a short one.
constexpr auto kFreshFor = std::chrono::minutes(5);
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// How long the end of a run waits for its aborted lookups. libcurl notices an abort within about
// a second; Wine's WinHTTP not before the lookup's own time-out, and a stop must not wait for
// that.
constexpr auto kAbortWait = std::chrono::seconds(3);

// Lookups under way at once. Each costs a round trip; one at a time, a far link would cap the
// chapters' start rate at one a round trip (at 150 ms one per 0.15 s, while a 100 Mbit/s line
// carries a 2 MB chapter in 0.17 s and the overlapping chapters may start faster). Two make twice
// the line's chapter rate there; each costs a kept-alive connection of its own (over https a
// handshake), so not more.
constexpr int kLookupsInFlight = 2;

}  // namespace

struct AddressLookahead::State {
    const std::vector<Text> addresses;
    const CookieJar cookies;
    const Reach reach;
    const int depth;

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    struct Found {
        ServiceAnswer answer;
        std::chrono::steady_clock::time_point when;
    };
    std::vector<std::optional<Found>> found;
    int newestStarted = -1;
    std::size_t nextToAsk = 0;  // the first chapter no thread has taken yet
    bool quit = false;
    int running = 0;  // lookup threads that have not returned yet
    // Each thread's lookup under way ends when its stop is fired; thread-safe on their own.
    std::array<StreamCancel, kLookupsInFlight> stops;

    State(std::vector<Text> addresses, CookieJar cookies, int depth)
        : addresses(std::move(addresses)),
          cookies(std::move(cookies)),
          reach(runReach()),
          depth(depth),
          found(this->addresses.size()) {}

    // One of the lookup threads: each takes the next chapter in the book's order once it is
    // within reach, so the lookups start in order while up to kLookupsInFlight are under way.
    void run(StreamCancel& stop) {
        std::unique_lock lock(mutex);
        lookUp(lock, stop);
        --running;
        changed.notify_all();
    }

    void lookUp(std::unique_lock<std::mutex>& lock, StreamCancel& stop) {
        for (;;) {
            changed.wait(lock, [&] {
                return quit || nextToAsk >= addresses.size() ||
                       static_cast<int>(nextToAsk) <= newestStarted + depth;
            });
            if (quit || nextToAsk >= addresses.size()) return;
            const std::size_t index = nextToAsk++;
            lock.unlock();
            ServiceAnswer answer;
            try {
                answer = askService(addresses[index], kMethodGet, cookies, reach, &stop);
            } catch (...) {
                // Nothing leaves the thread; an empty answer is a failed lookup.
            }
            lock.lock();
            found[index] = Found{std::move(answer), std::chrono::steady_clock::now()};
            changed.notify_all();
        }
    }

    std::optional<ServiceAnswer> freshAt(int index) const {
        const auto& entry = found[static_cast<std::size_t>(index)];
        if (!entry || std::chrono::steady_clock::now() - entry->when > kFreshFor)
            return std::nullopt;
        return entry->answer;
    }
};

AddressLookahead::AddressLookahead(std::vector<Text> addresses, CookieJar cookies, int depth)
    : state_(std::make_shared<State>(std::move(addresses), std::move(cookies), depth)) {
    state_->running = kLookupsInFlight;
    for (StreamCancel& stop : state_->stops)
        threads_.emplace_back([state = state_, &stop] { state->run(stop); });
}

AddressLookahead::~AddressLookahead() {
    std::unique_lock lock(state_->mutex);
    state_->quit = true;
    state_->changed.notify_all();
    lock.unlock();
    for (StreamCancel& stop : state_->stops) stop.cancel();
    lock.lock();
    const bool ended =
        state_->changed.wait_for(lock, kAbortWait, [this] { return state_->running == 0; });
    lock.unlock();
    // A thread that outlived the wait keeps the state it shares and ends on its own.
    for (std::thread& thread : threads_) {
        if (ended)
            thread.join();
        else
            thread.detach();
    }
}

void AddressLookahead::started(int index) {
    std::lock_guard lock(state_->mutex);
    if (index <= state_->newestStarted) return;
    state_->newestStarted = index;
    state_->changed.notify_all();
}

std::optional<ServiceAnswer> AddressLookahead::answer(int index,
                                                      const std::atomic<bool>& stopRequested) {
    if (index < 0 || static_cast<std::size_t>(index) >= state_->addresses.size())
        return std::nullopt;
    started(index);
    std::unique_lock lock(state_->mutex);
    while (!state_->found[static_cast<std::size_t>(index)]) {
        if (stopRequested) return std::nullopt;
        state_->changed.wait_for(lock, kStopCheck);
    }
    return state_->freshAt(index);
}

std::optional<ServiceAnswer> AddressLookahead::readyAnswer(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= state_->addresses.size())
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->freshAt(index);
}

}  // namespace zelbrin::cli
