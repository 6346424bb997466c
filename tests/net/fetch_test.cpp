// fetchUrl against the in-process fake service, on whichever backend this build has (libcurl
// natively, WinHTTP in the Windows build under Wine). Headers are asserted from the wire:
// /echo sends back the request exactly as it arrived.
#include "net/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "net/http_stream.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/under_wine.h"
#include "text/chrono.h"

namespace zelbrin {
namespace {

const Text kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The echoed request: its request line and its header lines in order.
struct Echo {
    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;

    explicit Echo(const Bytes& bytes) {
        std::string text = asString(bytes);
        std::size_t end = text.find("\r\n\r\n");
        body = end == std::string::npos ? "" : text.substr(end + 4);
        std::string head = text.substr(0, end);
        std::size_t at = 0;
        bool first = true;
        while (at <= head.size()) {
            std::size_t next = head.find("\r\n", at);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(at, next - at);
            if (first)
                requestLine = line;
            else
                headers.push_back(line);
            first = false;
            at = next + 2;
        }
    }

    // Values of every header named `name` in any case, trimmed.
    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& line : headers) {
            std::size_t colon = line.find(':');
            if (colon == std::string::npos || lowered(line.substr(0, colon)) != lowered(name))
                continue;
            std::size_t start = line.find_first_not_of(' ', colon + 1);
            found.push_back(start == std::string::npos ? "" : line.substr(start));
        }
        return found;
    }
    bool has(const std::string& line) const {
        return std::find(headers.begin(), headers.end(), line) != headers.end();
    }
    // Position of the first header named `name` (any case); -1 when absent.
    int position(const std::string& name) const {
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (lowered(headers[i].substr(0, name.size() + 1)) == lowered(name) + ":")
                return static_cast<int>(i);
        return -1;
    }
};

// Every byte of `text` walks cleanly as code page 936: ASCII, or a lead byte 0x81-0xFE with a
// trail byte 0x40-0xFE other than 0x7F.
bool isCodePage936(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) continue;
        if (lead == 0x80 || lead == 0xFF || i + 1 == text.size()) return false;
        auto trail = static_cast<unsigned char>(text[++i]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
    }
    return true;
}

class FetchUrl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service_.start(0)); }
    void TearDown() override { service_.stop(); }

    Text url(const std::string& path) const { return service_.baseUrl() + path; }

    fake_service::FakeService service_;
};

TEST(HeaderLine, SplitsAtTheFirstColon) {
    static const struct {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"Accept: */*", "Accept", "*/*"},
        {" Referer :  http://h:80/x ", "Referer", "http://h:80/x"},
        {"Host:a:b", "Host", "a:b"},
        {"no colon here", "", ""},
        {":", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(headerName(c.line), c.name);
        EXPECT_EQ(headerValue(c.line), c.value);
    }
}

TEST_F(FetchUrl, MethodTableMapsOutOfRangeToGet) {
    static const struct {
        int method;
        const char* verb;
    } cases[] = {{0, "GET"}, {1, "POST"}, {3, "PUT"}, {5, "DELETE"}, {8, "GET"}, {-1, "GET"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        FetchOptions options;
        options.method = c.method;
        Echo echo(fetchUrl(url("/echo"), options));
        EXPECT_EQ(echo.requestLine, std::string(c.verb) + " /echo HTTP/1.1");
        EXPECT_EQ(options.status, 200);
    }
}

TEST_F(FetchUrl, HeadReturnsNoBody) {
    FetchOptions options;
    options.method = kMethodHead;
    EXPECT_TRUE(fetchUrl(url("/echo"), options).empty());
    EXPECT_EQ(options.status, 200);
}

TEST_F(FetchUrl, PostCarriesTheDefaultBlockInOrder) {
    FetchOptions options;
    options.method = kMethodPost;
    Text address = url("/echo");
    Echo echo(fetchUrl(address, options));
    EXPECT_EQ(options.headers, "Accept: */*\r\nReferer: " + address +
                                   "\r\nAccept-Language: zh-cn\r\n" + kUserAgent +
                                   "\r\nContent-Type: application/x-www-form-urlencoded");
    const char* order[] = {"Accept", "Referer", "Accept-Language", "User-Agent", "Content-Type"};
    int previous = -1;
    for (const char* name : order) {
        SCOPED_TRACE(name);
        int at = echo.position(name);
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_TRUE(echo.has("Referer: " + address));
    EXPECT_TRUE(echo.has("Accept-Language: zh-cn"));
    EXPECT_TRUE(echo.has(kUserAgent));
    EXPECT_TRUE(echo.values("Cookie").empty());
}

TEST_F(FetchUrl, HeaderBlockIsCompletedAndApplied) {
    const Text address = url("/echo");
    const Text tail = "\r\nAccept-Language: zh-cn\r\n" + kUserAgent;
    const Text oneLine = "Accept: a Referer: b Accept-Language: c User-Agent: d";
    static const struct {
        const char* name;
        int method;
        Text headers;
        Text block;                        // the block on return
        std::vector<std::string> onWire;   // exact header lines seen by the server
        std::vector<std::string> missing;  // header names not sent
    } cases[] = {
        {"referer kept",
         0,
         "Referer: x",
         "Referer: x\r\nAccept: */*" + tail,
         {"Referer: x", "Accept: */*"},
         {}},
        {"lower-case accept",
         0,
         "accept: text/html",
         "accept: text/html\r\nAccept: */*\r\nReferer: " + address + tail,
         {},
         {}},
        {"post content-type",
         1,
         "content-type: text/plain",
         "Content-Type: text/plain\r\nAccept: */*\r\nReferer: " + address + tail,
         {"Content-Type: text/plain"},
         {}},
        {"get content-type",
         0,
         "content-type: text/plain",
         "content-type: text/plain\r\nAccept: */*\r\nReferer: " + address + tail,
         {},
         {}},
        {"blank lines",
         0,
         "X-One: 1\r\n\r\nX-Two: 2\r\n",
         "X-One: 1\r\n\r\nX-Two: 2\r\n\r\nAccept: */*\r\nReferer: " + address + tail,
         {"X-One: 1", "X-Two: 2"},
         {}},
        {"one line", 0, oneLine, oneLine, {}, {"Referer", "Accept-Language"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        options.method = c.method;
        options.headers = c.headers;
        Echo echo(fetchUrl(address, options));
        EXPECT_EQ(options.headers, c.block);
        for (const auto& line : c.onWire) EXPECT_TRUE(echo.has(line)) << line;
        for (const auto& name : c.missing) EXPECT_TRUE(echo.values(name).empty()) << name;
    }
}

// A header set twice replaces the first value, as the Windows request object does.
TEST_F(FetchUrl, LowerCaseAcceptIsReplacedByTheDefault) {
    FetchOptions options;
    options.headers = "accept: text/html";
    Echo echo(fetchUrl(url("/echo"), options));
    EXPECT_EQ(echo.values("Accept"), std::vector<std::string>{"*/*"});
}

TEST_F(FetchUrl, ContentTypeFollowsTheMethod) {
    FetchOptions post;
    post.method = kMethodPost;
    post.headers = "content-type: text/plain";
    Echo posted(fetchUrl(url("/echo"), post));
    EXPECT_EQ(posted.values("Content-Type"), std::vector<std::string>{"text/plain"});

    FetchOptions get;
    get.headers = "content-type: text/plain";
    Echo got(fetchUrl(url("/echo"), get));
    EXPECT_EQ(got.values("Content-Type"), std::vector<std::string>{"text/plain"});
}

TEST_F(FetchUrl, OneLineBlockIsOneHeader) {
    FetchOptions options;
    options.headers = "Accept: a Referer: b Accept-Language: c User-Agent: d";
    Echo echo(fetchUrl(url("/echo"), options));
    EXPECT_EQ(echo.values("Accept"),
              std::vector<std::string>{"a Referer: b Accept-Language: c User-Agent: d"});
}

TEST_F(FetchUrl, CollectsOnlySetCookieLinesSpelledExactly) {
    static const struct {
        const char* name;
        const char* query;
        const char* cookies;
    } cases[] = {
        {"two lines", "line=Set-Cookie:%20a=1;%20path=/&line=Set-Cookie:%20b=2", "a=1; b=2"},
        {"no semicolon", "line=Set-Cookie:%20a=SET-COOKIE:x", "a=x"},
        {"none", "", ""},
        {"lower case", "line=set-cookie:%20a=1", ""},
        {"no space", "line=Set-Cookie:a=1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        options.returnedCookies = "stale";
        fetchUrl(url("/set-cookie?") + c.query, options);
        EXPECT_EQ(options.status, 200);
        EXPECT_EQ(options.returnedCookies, c.cookies);
    }
}

TEST_F(FetchUrl, MergesIntoTheCallersCookies) {
    static const struct {
        const char* name;
        std::optional<Text> cookies;
        std::optional<bool> merge;
        const char* sentCookie;  // nullptr: no Cookie header
        const char* returned;
        std::optional<Text> after;
    } cases[] = {
        {"absent", std::nullopt, std::nullopt, nullptr, "b=2", std::nullopt},
        {"present but empty", Text(), std::nullopt, "", "b=2", Text("b=2")},
        {"merged", Text("a=1"), std::nullopt, "a=1", "b=2; a=1", Text("b=2; a=1")},
        {"merge off", Text("a=1"), false, "a=1", "b=2", Text("a=1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        options.cookies = c.cookies;
        options.autoMergeCookies = c.merge;
        // The echo of the request is the body; the cookie comes back in a header.
        Echo echo(fetchUrl(url("/set-cookie?line=Set-Cookie:%20b=2;%20path=/"), options));
        EXPECT_EQ(options.returnedCookies, c.returned);
        EXPECT_EQ(options.cookies, c.after);
        FetchOptions probe;
        probe.cookies = c.cookies;
        Echo sent(fetchUrl(url("/echo"), probe));
        if (c.sentCookie)
            EXPECT_EQ(sent.values("Cookie"), std::vector<std::string>{c.sentCookie});
        else
            EXPECT_TRUE(sent.values("Cookie").empty());
    }
}

TEST_F(FetchUrl, ByteBodyWinsOverTextBody) {
    FetchOptions options;
    options.method = kMethodPost;
    options.body = "text body";
    options.byteBody = {'b', 'y', 't', 'e', 0, 's'};
    Echo echo(fetchUrl(url("/echo"), options));
    EXPECT_EQ(echo.body, std::string("byte\0s", 6));

    FetchOptions text;
    text.method = kMethodPost;
    text.body = "text body";
    EXPECT_EQ(Echo(fetchUrl(url("/echo"), text)).body, "text body");
}

TEST_F(FetchUrl, ProxyCredentialsOnlyWithAProxyAndMode1) {
    const Text proxy = "127.0.0.1:" + std::to_string(service_.port());
    static const struct {
        const char* name;
        bool useProxy;
        std::optional<int> mode;
        const char* authorization;  // nullptr: none sent
    } cases[] = {
        {"user without proxy", false, std::nullopt, nullptr},
        {"mode absent", true, std::nullopt, "Basic dXNlcjpwYXNz"},
        {"mode 1", true, 1, "Basic dXNlcjpwYXNz"},
        {"mode 2", true, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        options.proxy = c.useProxy ? proxy : Text();
        options.proxyUser = "user";
        options.proxyPassword = "pass";
        options.proxyAuthMode = c.mode;
        Text address = c.useProxy ? Text("http://books.example/echo") : url("/echo");
        Echo echo(fetchUrl(address, options));
        if (c.useProxy) {
            // Absolute form as a proxy gets it; Wine's WinHTTP spells the default port
            // ("http://books.example:80/echo"), libcurl leaves it out. Both are valid.
            EXPECT_EQ(echo.requestLine.rfind("GET http://books.example", 0), 0u);
            EXPECT_TRUE(echo.requestLine.ends_with("/echo HTTP/1.1")) << echo.requestLine;
        } else {
            EXPECT_EQ(echo.requestLine, "GET /echo HTTP/1.1");
        }
        if (c.authorization)
            EXPECT_EQ(echo.values("Proxy-Authorization"),
                      std::vector<std::string>{c.authorization});
        else
            EXPECT_TRUE(echo.values("Proxy-Authorization").empty());
    }
}

TEST_F(FetchUrl, RedirectsFollowedUnlessTurnedOff) {
    FetchOptions follow;
    EXPECT_EQ(asString(fetchUrl(url("/redirect/3"), follow)), "arrived");
    EXPECT_EQ(follow.status, 200);

    FetchOptions stay;
    stay.noRedirect = true;
    Bytes body = fetchUrl(url("/redirect/3"), stay);
    EXPECT_EQ(stay.status, 302);
    EXPECT_NE(stay.responseHeaders.find("Location: " + url("/redirect/2")), std::string::npos);
    EXPECT_NE(asString(body).find("302 Found"), std::string::npos);

    FetchOptions loop;
    EXPECT_TRUE(fetchUrl(url("/loop"), loop).empty());
    EXPECT_EQ(loop.status, 0);
}

TEST_F(FetchUrl, ErrorBodyIsReturnedAsItIs) {
    FetchOptions options;
    EXPECT_EQ(asString(fetchUrl(url("/status/404"), options)), "status 404\n");
    EXPECT_EQ(options.status, 404);
    EXPECT_NE(options.responseHeaders.find("Content-Length: 11"), std::string::npos);
}

TEST_F(FetchUrl, RefusedConnectionIsEmptyWithStatus0) {
    Text address = url("/echo");
    service_.stop();
    FetchOptions options;
    options.cookies = "a=1";
    options.responseHeaders = "old";
    Bytes body;
    EXPECT_NO_THROW(body = fetchUrl(address, options));
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(options.status, 0);
    EXPECT_EQ(options.responseHeaders, "");
    EXPECT_EQ(options.returnedCookies, "a=1");  // the caller's cookies merged with nothing
}

// The object's own time-outs are 500 ms; timeoutSeconds decides whether they stand.
TEST_F(FetchUrl, TimeoutsObservedAgainstAStall) {
    static const struct {
        int timeoutSeconds;
        const char* stall;
        bool answered;
    } cases[] = {
        {-1, "1.5", false},                   // the object's 500 ms stand
        {0, "1.5", true},                     // 15 s
        {-5, "1.5", true},                    // 15 s
        {3, "1.5", true},   {1, "3", false},  // a stalled server: back after the time-out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutSeconds);
        HttpRequest request;
        request.setTimeouts(500, 500, 500, 500);
        FetchOptions options;
        options.requestObject = &request;
        options.timeoutSeconds = c.timeoutSeconds;
        Bytes body = fetchUrl(url("/stall?seconds=") + c.stall, options);
        EXPECT_EQ(asString(body), c.answered ? "late" : "");
        EXPECT_EQ(options.status, c.answered ? 200 : 0);
    }
}

TEST_F(FetchUrl, ReusedRequestObjectServesSeveralCalls) {
    HttpRequest request;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FetchOptions options;
        options.requestObject = &request;
        // Appended rather than "X-Round: " + ...: GCC 12 at -O3 warns falsely (-Wrestrict).
        options.headers = "X-Round: ";
        options.headers += std::to_string(round);
        Echo echo(fetchUrl(url("/echo"), options));
        EXPECT_EQ(echo.values("X-Round"), std::vector<std::string>{std::to_string(round)});
    }
    EXPECT_EQ(service_.requestCount("/echo"), 3);
}

// The page and address requests of a book are separate fetchUrl calls with request objects of
// their own: they still ride one kept-alive connection (over https, one handshake), GET and POST
// alike (a pooled connection the server dropped meanwhile: FetchFaults). The service counts the
// connections it accepted. (Wine's WinHTTP pools connections for the whole process, so there this
// holds anyway.)
TEST_F(FetchUrl, SeparateCallsShareAKeptAliveConnection) {
    auto accepted = [this] {
        const std::string stats = service_.statsJson();
        const std::size_t at = stats.find("\"accepted\":");
        return at == std::string::npos ? -1 : std::stoi(stats.substr(at + 11));
    };
    const int before = accepted();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        FetchOptions options;
        options.method = round % 2;  // GET, POST, GET, POST
        Echo echo(fetchUrl(url("/echo?round=" + std::to_string(round)), options));
        EXPECT_EQ(options.status, 200);
        EXPECT_NE(echo.requestLine.find("round=" + std::to_string(round)), std::string::npos);
    }
    EXPECT_EQ(accepted() - before, 1);

    // zelbrin-cli asks eight chapter pages at a time: each thread keeps a connection of its own
    // across its calls instead of opening one per call.
    const int beforeParallel = accepted();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back([this] {
            for (int call = 0; call < 6; ++call) {
                FetchOptions options;
                fetchUrl(url("/echo"), options);
                EXPECT_EQ(options.status, 200);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_LE(accepted() - beforeParallel, 8);
}

// A UTF-8 character at the end of a cookie, read as two-byte text, would swallow the CR of the
// line end and carry the next header line into the caller's cookies and on to the wire.
TEST_F(FetchUrl, ResponseHeadersAreCodePage936Text) {
    FetchOptions options;
    options.cookies = "a=1";
    fetchUrl(url("/set-cookie?line=Set-Cookie:%20n=%E4%B8%AD&line=X-Injected:yes"), options);
    EXPECT_EQ(options.status, 200);
    EXPECT_TRUE(isCodePage936(options.responseHeaders)) << options.responseHeaders;
    EXPECT_NE(options.responseHeaders.find("\r\nX-Injected:yes\r\n"), std::string::npos);
    EXPECT_EQ(options.returnedCookies.find("X-Injected"), std::string::npos)
        << options.returnedCookies;
    ASSERT_TRUE(options.cookies);
    EXPECT_EQ(options.cookies->find("X-Injected"), std::string::npos) << *options.cookies;

    FetchOptions next;
    next.cookies = options.cookies;
    Echo echo(fetchUrl(url("/echo"), next));
    EXPECT_TRUE(echo.values("X-Injected").empty());
    EXPECT_EQ(echo.values("Cookie").size(), 1u);
}

// A value holding a line break is refused whole (a header) or fails the request (the address,
// the proxy): nothing after the break may pass for a header or a request of its own.
TEST_F(FetchUrl, NoLineBreakFromAnyValueReachesTheWire) {
    const Text service = "127.0.0.1:" + std::to_string(service_.port());
    static const struct {
        const char* name;
        const char* cookies;
        const char* headers;
        const char* path;  // appended to the service's address
        bool viaProxy;     // the proxy text, with "\r\nX-Injected: yes" after it
        bool answered;
    } cases[] = {
        {"cookie", "a=1\r\nX-Injected: yes", "", "/echo", false, true},
        {"header with LF", nullptr, "X-A: 1\nX-Injected: yes", "/echo", false, true},
        {"header with CR", nullptr, "X-A: 1\rX-Injected: yes", "/echo", false, true},
        {"address", nullptr, "", "/echo HTTP/1.1\r\nX-Injected: yes\r\nX-B: /x", false, false},
        {"proxy", nullptr, "", "/echo", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = service_.requestCount("/echo");
        FetchOptions options;
        if (c.cookies) options.cookies = Text(c.cookies);
        options.headers = c.headers;
        if (c.viaProxy) options.proxy = service + "\r\nX-Injected: yes";
        Bytes body = fetchUrl(url(c.path), options);
        EXPECT_EQ(options.status, c.answered ? 200 : 0);
        Echo echo(body);
        EXPECT_TRUE(echo.values("X-Injected").empty()) << asString(body);
        EXPECT_EQ(service_.requestCount("/echo") - before, c.answered ? 1 : 0);
    }
}

TEST_F(FetchUrl, BodyIsSentWhateverTheVerb) {
    static const struct {
        int method;
        const char* verb;
    } cases[] = {{0, "GET"}, {3, "PUT"}, {5, "DELETE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        FetchOptions options;
        options.method = c.method;
        options.body = "text=1";
        Echo echo(fetchUrl(url("/echo"), options));
        EXPECT_EQ(options.status, 200);
        EXPECT_EQ(echo.requestLine, std::string(c.verb) + " /echo HTTP/1.1");
        EXPECT_EQ(echo.body, "text=1");
        EXPECT_EQ(echo.values("Content-Length"), std::vector<std::string>{"6"});
    }
    FetchOptions head;
    head.method = kMethodHead;
    head.byteBody = {'x', 'y'};
    EXPECT_TRUE(fetchUrl(url("/echo"), head).empty());
    EXPECT_EQ(head.status, 200);
}

// The engine's requests keep the same rule: a header line with a break in it is not sent,
// an address or a proxy with one is not requested.
TEST_F(FetchUrl, StreamRequestsSendNoLineBreakEither) {
    StreamRequest request;
    request.url = url("/echo");
    request.headers = {"X-A: 1\r\nX-Injected: yes", "Referer: r\nX-Injected: yes", "X-B: 2"};
    CollectingSink sink;
    StreamCancel cancel;
    StreamResult result = streamGet(request, sink, cancel);
    EXPECT_EQ(result.status, 200);
    Echo echo(sink.body);
    EXPECT_TRUE(echo.values("X-Injected").empty()) << asString(sink.body);
    EXPECT_EQ(echo.values("X-B"), std::vector<std::string>{"2"});

    for (const char* field : {"url", "proxy"}) {
        SCOPED_TRACE(field);
        StreamRequest broken;
        broken.url = url("/echo");
        if (std::string(field) == "url") broken.url += " HTTP/1.1\r\nX-Injected: yes\r\nX: /x";
        if (std::string(field) == "proxy")
            broken.proxy = "127.0.0.1:" + std::to_string(service_.port()) + "\r\nX: y";
        int before = service_.requestCount("/echo");
        CollectingSink nothing;
        EXPECT_EQ(streamGet(broken, nothing, cancel).error, StreamError::connect);
        EXPECT_EQ(service_.requestCount("/echo"), before);
    }
}

// The caller's object is used even when it holds nothing: every step fails quietly, and the
// outputs say so instead of keeping what an earlier call left in them.
TEST_F(FetchUrl, UnusableRequestObjectStillWritesTheOutputs) {
    HttpRequest taken;
    HttpRequest holder(std::move(taken));
    FetchOptions options;
    options.requestObject = &taken;  // moved from
    options.status = 200;
    options.responseHeaders = "Old: header";
    options.returnedCookies = "old=1";
    Text address = url("/echo");
    EXPECT_TRUE(fetchUrl(address, options).empty());
    EXPECT_EQ(options.status, 0);
    EXPECT_EQ(options.responseHeaders, "");
    EXPECT_EQ(options.returnedCookies, "");
    EXPECT_EQ(options.headers,
              "Accept: */*\r\nReferer: " + address + "\r\nAccept-Language: zh-cn\r\n" + kUserAgent);
    EXPECT_EQ(service_.requestCount("/echo"), 0);
}

// Seconds beyond what an int holds in milliseconds are clamped, not wrapped round to a
// negative time-out (which would switch the stall check off).
TEST_F(FetchUrl, HugeTimeoutIsClampedNotWrapped) {
    for (int seconds : {INT_MAX / 1000 + 1, INT_MAX}) {
        SCOPED_TRACE(seconds);
        FetchOptions options;
        options.timeoutSeconds = seconds;
        EXPECT_EQ(asString(fetchUrl(url("/stall?seconds=0.2"), options)), "late");
        EXPECT_EQ(options.status, 200);
    }
}

// abort() from another thread ends a send that waits on a stalled server long before the
// object's own time-outs, and every later send fails at once without going out.
TEST_F(FetchUrl, AbortEndsTheSendUnderWayAndEveryLaterOne) {
    if (underWine()) GTEST_SKIP() << "Wine's WinHTTP ends no blocked call when its handle closes";
    HttpRequest request;
    request.setTimeouts(60000, 60000, 60000, 60000);
    std::thread sender([&] {
        request.open("GET", url("/stall?seconds=30"));
        request.send("");
    });
    for (int k = 0; k < 6000 && service_.requestCount("/stall") == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    request.abort();
    sender.join();
    EXPECT_EQ(request.status(), 0);
    EXPECT_TRUE(request.responseBody().empty());

    request.open("GET", url("/echo"));
    request.send("");
    EXPECT_EQ(request.status(), 0);
    EXPECT_EQ(service_.requestCount("/echo"), 0);
}

// A proxy text without a port means port 80, through fetchUrl as through the engine. Port 80
// needs the right to bind it; without it there is nothing to observe.
TEST(FetchUrlProxy, ProxyWithoutAPortMeansPort80) {
    fake_service::FakeService proxy;
    if (!proxy.start(80)) GTEST_SKIP() << "cannot listen on 127.0.0.1:80 here";
    FetchOptions options;
    options.proxy = "127.0.0.1";
    Echo echo(fetchUrl("http://books.example/echo", options));
    proxy.stop();
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(echo.requestLine.rfind("GET http://books.example", 0), 0u) << echo.requestLine;
}

}  // namespace
}  // namespace zelbrin
