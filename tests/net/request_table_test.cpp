// One table of requests, one answer each, the same on every backend: this source runs natively
// over libcurl and under Wine over WinHTTP, against a small scripted server of its own that
// records every request it receives. Each row says what fetchUrl is given (method, address,
// headers, body, cookies, proxy), what the caller gets back (status, body, header lines,
// cookies) and what reached the server, hop by hop. The https rows stand on the TLS front and
// the recording CONNECT proxy of net_helpers.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/fetch.h"
#include "net/http_request_redirects.h"
#include "net/http_stream.h"
#include "net/request_settings.h"
#include "net_helpers.h"
#include "socket.h"
#include "tests/support/collecting_sink.h"

namespace zelbrin {
namespace {

namespace fake = fake_service;

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
}

// One request as the server received it.
struct Received {
    std::string verb;
    std::string path;  // the target without "scheme://host" (a proxy gets the absolute form)
    std::vector<std::string> headers;
    std::string body;

    bool hasLine(const std::string& line) const {
        return std::find(headers.begin(), headers.end(), line) != headers.end();
    }
    bool hasName(const std::string& name) const {
        return std::any_of(headers.begin(), headers.end(), [&](const std::string& line) {
            return lowered(line.substr(0, line.find(':'))) == lowered(name);
        });
    }
};

// What the server answers, by path (the query left out). Every answer closes its connection,
// so no row's framing can spill into the next. {S} is the server's port, {T} the TLS front's.
const std::map<std::string, std::string>& answers() {
    static const std::map<std::string, std::string> table = {
        {"/ok", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Answer: ok\r\n\r\nok"},
        {"/set-t", "HTTP/1.1 200 OK\r\nSet-Cookie: t=2; path=/\r\nContent-Length: 2\r\n\r\nok"},
        {"/302-sets-cookie",
         "HTTP/1.1 302 Found\r\nSet-Cookie: s=1; path=/\r\nLocation: /ok\r\nContent-Length: "
         "0\r\n\r\n"},
        {"/to-relative", "HTTP/1.1 302 Found\r\nLocation: ok?x=1\r\nContent-Length: 0\r\n\r\n"},
        {"/to-localhost",
         "HTTP/1.1 302 Found\r\nLocation: http://localhost:{S}/ok\r\nContent-Length: 0\r\n\r\n"},
        {"/to-file",
         "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n"},
        {"/to-https",
         "HTTP/1.1 302 Found\r\nLocation: https://localhost:{T}/ok\r\nContent-Length: 0\r\n\r\n"},
        {"/to-http",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{S}/ok\r\nContent-Length: 0\r\n\r\n"},
        {"/302", "HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n"},
        {"/303", "HTTP/1.1 303 See Other\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n"},
        {"/307", "HTTP/1.1 307 Temporary Redirect\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n"},
        {"/loop", "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"},
        {"/302-no-location", "HTTP/1.1 302 Found\r\nContent-Length: 4\r\n\r\nhere"},
        {"/304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\nETag: \"e\"\r\n\r\n"},
        {"/204", "HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n"},
        {"/utf8-cookie",
         "HTTP/1.1 200 OK\r\nSet-Cookie: n=\xE4\xB8\xAD\r\nX-After: 1\r\nContent-Length: "
         "2\r\n\r\nok"},
        {"/bad-length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nhello world!"},
        {"/two-lengths", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\nContent-Length: 2\r\n\r\nok"},
        {"/late", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate"},
    };
    return table;
}

// "/late" answers only after this long (or when the server stops): past the request object's
// own 30 s receive time-out by a margin no loaded machine eats up.
constexpr int kLateAnswerSeconds = 75;

// A loopback server (one or more ports) that answers from answers() and records every
// request, whatever the port, in order of arrival.
class ScriptedServer {
public:
    ~ScriptedServer() { stop(); }

    // A listener on `port` (0: any); its port, 0 when it cannot listen there.
    int listen(int port) {
        fake::startSockets();
        fake::Socket socket = fake::listenLoopback(port);
        if (!socket.valid()) return 0;
        int bound = fake::localPort(socket);
        auto listener = std::make_shared<fake::Socket>(std::move(socket));
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, listener] { acceptLoop(*listener); });
        listeners_.push_back(listener);
        return bound;
    }

    void setPlaceholders(int serverPort, int tlsPort) {
        std::lock_guard<std::mutex> lock(mutex_);
        serverPort_ = serverPort;
        tlsPort_ = tlsPort;
    }

    std::vector<Received> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) break;
            for (auto& thread : threads) thread.join();
        }
        listeners_.clear();
    }

private:
    void acceptLoop(const fake::Socket& listener) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return;
            }
            if (!fake::waitReadable(listener, 50)) continue;
            auto connection = std::make_shared<fake::Socket>(fake::acceptConnection(listener));
            if (!connection->valid()) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back([this, connection] { serve(*connection); });
        }
    }

    // Reads until `data` holds the head; false when the peer closed first.
    static bool readHead(const fake::Socket& connection, std::string& data) {
        while (data.find("\r\n\r\n") == std::string::npos) {
            if (!fake::waitReadable(connection, 10000)) return false;
            char buffer[4096];
            long got = fake::receiveSome(connection, buffer, sizeof buffer);
            if (got <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    static Received parse(const std::string& head) {
        Received request;
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        std::size_t space = requestLine.find(' ');
        request.verb = requestLine.substr(0, space);
        std::string target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
        if (std::size_t scheme = target.find("://"); scheme != std::string::npos) {
            std::size_t slash = target.find('/', scheme + 3);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        request.path = target;
        for (std::size_t at = lineEnd + 2; at < head.size();) {
            std::size_t next = head.find("\r\n", at);
            if (next == at || next == std::string::npos) break;
            request.headers.push_back(head.substr(at, next - at));
            at = next + 2;
        }
        return request;
    }

    void serve(const fake::Socket& connection) {
        std::string data;
        if (!readHead(connection, data)) return;
        std::size_t headEnd = data.find("\r\n\r\n") + 4;
        Received request = parse(data.substr(0, headEnd));
        std::size_t length = 0;
        for (const auto& line : request.headers)
            if (lowered(line.substr(0, line.find(':'))) == "content-length")
                length = std::stoul(line.substr(line.find(':') + 1));
        std::string body = data.substr(headEnd);
        while (body.size() < length && fake::waitReadable(connection, 10000)) {
            char buffer[4096];
            long got = fake::receiveSome(connection, buffer, sizeof buffer);
            if (got <= 0) break;
            body.append(buffer, static_cast<std::size_t>(got));
        }
        request.body = body;
        std::string path = request.path.substr(0, request.path.find('?'));
        std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        if (auto found = answers().find(path); found != answers().end()) answer = found->second;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            received_.push_back(request);
            replaceAll(answer, "{S}", std::to_string(serverPort_));
            replaceAll(answer, "{T}", std::to_string(tlsPort_));
            if (path == "/late")
                wake_.wait_for(lock, std::chrono::seconds(kLateAnswerSeconds),
                               [this] { return stopping_; });
        }
        // An answer to HEAD ends with its head, whatever its Content-Length says.
        if (request.verb == "HEAD") answer = answer.substr(0, answer.find("\r\n\r\n") + 4);
        answer.insert(answer.find("\r\n") + 2, "Connection: close\r\n");
        fake::sendAll(connection, answer.data(), answer.size());
        fake::shutdownSocket(connection);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int serverPort_ = 0;
    int tlsPort_ = 0;
    std::vector<std::shared_ptr<fake::Socket>> listeners_;
    std::vector<std::thread> threads_;
    std::vector<Received> received_;
};

// What the server must have received for one hop: the verb and path, header lines it held
// (exactly) and header names it lacked, and the body.
struct Seen {
    std::string verb;
    std::string path;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
    std::string body;
};

enum class Needs { nothing, tls, port80 };

struct Row {
    const char* name;
    Needs needs = Needs::nothing;
    int method = kMethodGet;
    std::string address{};  // {S}: the server's port, {T}: the TLS front's
    std::string headers{};
    std::string body{};
    std::optional<Text> cookies{};
    std::string proxy{};  // {S}, {P}: the recording CONNECT proxy's port
    bool proxyCredentials = false;
    int timeoutSeconds = 0;
    std::string before{};  // fetched first on the same request object
    // What comes back, and what reached the server (after `before`).
    int status = 0;
    std::string answer{};
    std::vector<std::string> answerHeaders{};  // lines `responseHeaders` holds
    std::string returnedCookies{};
    std::vector<Seen> seen{};
    int requestCount = -1;  // when more than `seen` lists (its last entry stands for the rest)
};

const char* const kCredentialsBase64 = "Basic dXNlcjpwYXNz";  // user:pass

// Every row below failed on at least one backend before the request routine was made to
// give one answer to one input; the comment after a row names the backend that was wrong.
std::vector<Row> rows() {
    const std::string server = "http://127.0.0.1:{S}";
    const std::string tls = "https://localhost:{T}";
    return {
        // Cookies go out only as the caller gives them, to the origin the caller named.
        {.name = "no cookie from an earlier answer on a reused object",  // WinHTTP
         .address = server + "/ok",
         .before = "/set-t",
         .status = 200,
         .answer = "ok",
         .seen = {{"GET", "/ok", {}, {"Cookie"}, ""}}},
        {.name = "no cookie from a Set-Cookie on a redirect",  // WinHTTP
         .address = server + "/302-sets-cookie",
         .status = 200,
         .answer = "ok",
         .seen = {{"GET", "/302-sets-cookie", {}, {"Cookie"}, ""},
                  {"GET", "/ok", {}, {"Cookie"}, ""}}},
        {.name = "the caller's cookie follows a redirect on the same origin",
         .address = server + "/to-relative",
         .cookies = Text("a=1"),
         .status = 200,
         .answer = "ok",
         .returnedCookies = "a=1",
         .seen = {{"GET", "/to-relative", {"Cookie: a=1"}, {}, ""},
                  {"GET", "/ok?x=1", {"Cookie: a=1"}, {}, ""}}},
        {.name = "the caller's cookie and authorization stay off another host",  // WinHTTP
         .address = server + "/to-localhost",
         .headers = "Authorization: Basic eDp5",
         .cookies = Text("a=1"),
         .status = 200,
         .answer = "ok",
         .returnedCookies = "a=1",
         .seen = {{"GET", "/to-localhost", {"Cookie: a=1", "Authorization: Basic eDp5"}, {}, ""},
                  {"GET", "/ok", {"Host: localhost:{S}"}, {"Cookie", "Authorization"}, ""}}},

        // http and https alone, named in full; no step down from https.
        {.name = "a file address", .address = "file:///etc/hostname", .status = 0},  // libcurl
        {.name = "a redirect to a file address",                                     // libcurl
         .address = server + "/to-file",
         .status = 0,
         .seen = {{"GET", "/to-file", {}, {}, ""}}},
        {.name = "an address without a scheme",  // libcurl
         .address = "127.0.0.1:{S}/ok",
         .status = 0},
        {.name = "an https page redirecting to http",  // libcurl
         .needs = Needs::tls,
         .address = tls + "/to-http",
         .status = 0,
         .seen = {{"GET", "/to-http", {}, {}, ""}}},

        // Redirects: the method and body by the status, and an end to a loop.
        {.name = "POST through a 302 becomes GET without its body",  // libcurl (Content-Type)
         .method = kMethodPost,
         .address = server + "/302",
         .body = "a=1",
         .status = 200,
         .answer = "ok",
         .seen = {{"POST", "/302", {"Content-Length: 3"}, {}, "a=1"},
                  {"GET", "/ok", {}, {"Content-Type"}, ""}}},
        {.name = "PUT through a 303 becomes GET",  // libcurl
         .method = kMethodPut,
         .address = server + "/303",
         .body = "a=1",
         .status = 200,
         .answer = "ok",
         .seen = {{"PUT", "/303", {}, {}, "a=1"}, {"GET", "/ok", {}, {}, ""}}},
        {.name = "POST through a 307 keeps its method and body",
         .method = kMethodPost,
         .address = server + "/307",
         .body = "a=1",
         .status = 200,
         .answer = "ok",
         .seen = {{"POST", "/307", {}, {}, "a=1"},
                  {"POST",
                   "/ok",
                   {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 3"},
                   {},
                   "a=1"}}},
        {.name = "a redirect loop ends after ten redirects",
         .address = server + "/loop",
         .status = 0,
         .seen = {{"GET", "/loop", {}, {}, ""}},
         .requestCount = 11},
        {.name = "a 302 without a Location is the answer",
         .address = server + "/302-no-location",
         .status = 302,
         .answer = "here",
         .seen = {{"GET", "/302-no-location", {}, {}, ""}}},

        // Framing: answers without a body, and Content-Length that says two things.
        {.name = "304 with a Content-Length",  // WinHTTP
         .address = server + "/304",
         .status = 304,
         .answerHeaders = {"ETag: \"e\""},
         .seen = {{"GET", "/304", {}, {}, ""}}},
        {.name = "204 with a Content-Length",  // WinHTTP
         .address = server + "/204",
         .status = 204,
         .seen = {{"GET", "/204", {}, {}, ""}}},
        {.name = "a body on HEAD is sent",  // libcurl
         .method = kMethodHead,
         .address = server + "/ok",
         .body = "xy",
         .status = 200,
         .answerHeaders = {"X-Answer: ok"},
         .seen = {{"HEAD", "/ok", {"Content-Length: 2"}, {}, "xy"}}},
        {.name = "Content-Length 12abc on HEAD frames nothing",  // libcurl
         .method = kMethodHead,
         .address = server + "/bad-length",
         .status = 200,
         .seen = {{"HEAD", "/bad-length", {}, {}, ""}}},
        {.name = "Content-Length 12abc on GET",
         .address = server + "/bad-length",
         .status = 0,
         .seen = {{"GET", "/bad-length", {}, {}, ""}}},
        {.name = "Content-Length 12abc, then 2",  // libcurl
         .address = server + "/two-lengths",
         .status = 0,
         .seen = {{"GET", "/two-lengths", {}, {}, ""}}},

        // Header text: the service's UTF-8 read as code page 936 on both.
        {.name = "a UTF-8 Set-Cookie",  // WinHTTP
         .address = server + "/utf8-cookie",
         .status = 200,
         .answer = "ok",
         .answerHeaders = {"Set-Cookie: n=\xD6\xD0", "X-After: 1"},
         .returnedCookies = "n=\xD6\xD0",
         .seen = {{"GET", "/utf8-cookie", {}, {}, ""}}},

        // Proxies: "http://" may stand before the host, port 80 when none, and a proxy that
        // cannot be used is no reason to go direct.
        {.name = "a proxy named with http:// and a port",
         .address = "http://books.example/ok",
         .proxy = "http://127.0.0.1:{S}/",
         .status = 200,
         .answer = "ok",
         .seen = {{"GET", "/ok", {}, {}, ""}}},
        {.name = "a proxy without a port is port 80",  // libcurl (1080), WinHTTP (none)
         .needs = Needs::port80,
         .address = "http://books.example/ok",
         .proxy = "http://127.0.0.1",
         .status = 200,
         .answer = "ok",
         .seen = {{"GET", "/ok", {}, {}, ""}}},
        {.name = "a proxy of another scheme is not bypassed",
         .address = server + "/ok",
         .proxy = "socks5://127.0.0.1:{S}",
         .status = 0},
        {.name = "proxy credentials stay with the proxy after a redirect to https",  // WinHTTP
         .needs = Needs::tls,
         // Named apart from the proxy, as Wine's WinHTTP needs to use it at all.
         .address = "http://localhost:{S}/to-https",
         .proxy = "127.0.0.1:{P}",
         .proxyCredentials = true,
         .status = 200,
         .answer = "ok",
         .seen = {{"GET", "/to-https", {}, {"Proxy-Authorization"}, ""},
                  {"GET", "/ok", {}, {"Proxy-Authorization"}, ""}}},

        // Time-outs: -1 keeps the request object's own, 30 s to receive.
        {.name = "timeoutSeconds -1 and an answer after 75 s",  // WinHTTP
         .address = server + "/late",
         .timeoutSeconds = -1,
         .status = 0,
         .seen = {{"GET", "/late", {}, {}, ""}}},
    };
}

class RequestTable : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = server_.listen(0);
        ASSERT_GT(port_, 0);
        port80_ = server_.listen(80) == 80;
        ASSERT_TRUE(helpers_.connect()) << "the network helper is not running (net_helpers.py)";
        tlsPort_ = helpers_.tlsFront(port_);
        proxyPort_ = helpers_.proxy();
        ASSERT_GT(tlsPort_, 0);
        ASSERT_GT(proxyPort_, 0);
        server_.setPlaceholders(port_, tlsPort_);
    }
    void TearDown() override { server_.stop(); }

    std::string filled(std::string text) const {
        replaceAll(text, "{S}", std::to_string(port_));
        replaceAll(text, "{T}", std::to_string(tlsPort_));
        replaceAll(text, "{P}", std::to_string(proxyPort_));
        return text;
    }

    void check(const Row& row) {
        HttpRequest request;
        if (!row.before.empty()) {
            FetchOptions first;
            first.requestObject = &request;
            fetchUrl(filled("http://127.0.0.1:{S}" + row.before), first);
            ASSERT_EQ(first.status, 200);
        }
        const std::size_t already = server_.received().size();
        FetchOptions options;
        options.requestObject = &request;
        options.method = row.method;
        options.headers = row.headers;
        options.body = row.body;
        options.cookies = row.cookies;
        options.proxy = filled(row.proxy);
        if (row.proxyCredentials) {
            options.proxyUser = "user";
            options.proxyPassword = "pass";
        }
        options.timeoutSeconds = row.timeoutSeconds;
        Bytes body = fetchUrl(filled(row.address), options);

        EXPECT_EQ(options.status, row.status);
        EXPECT_EQ(asString(body), row.answer);
        for (const auto& line : row.answerHeaders)
            EXPECT_NE(options.responseHeaders.find("\r\n" + line + "\r\n"), std::string::npos)
                << line << " in\n"
                << options.responseHeaders;
        EXPECT_EQ(options.returnedCookies, row.returnedCookies);

        std::vector<Received> received = server_.received();
        received.erase(received.begin(), received.begin() + static_cast<long>(already));
        const std::size_t count = row.requestCount >= 0 ? row.requestCount : row.seen.size();
        ASSERT_EQ(received.size(), count);
        for (std::size_t i = 0; i < received.size(); ++i) {
            const Seen& want = row.seen[std::min(i, row.seen.size() - 1)];
            const Received& got = received[i];
            SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + got.verb + " " + got.path);
            EXPECT_EQ(got.verb, want.verb);
            EXPECT_EQ(got.path, want.path);
            for (const auto& line : want.has) EXPECT_TRUE(got.hasLine(filled(line))) << line;
            for (const auto& name : want.lacks) EXPECT_FALSE(got.hasName(name)) << name;
            EXPECT_EQ(got.body, want.body);
        }
    }

    ScriptedServer server_;
    NetHelpers helpers_;
    int port_ = 0;
    bool port80_ = false;
    int tlsPort_ = 0;
    int proxyPort_ = 0;
};

TEST_F(RequestTable, OneAnswerToOneInputOnEveryBackend) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        if (row.needs == Needs::port80 && !port80_) {
            std::printf("skipped (cannot listen on 127.0.0.1:80): %s\n", row.name);
            continue;
        }
        check(row);
    }
    // The credentials did reach the proxy, with the plain request it forwarded.
    std::vector<std::string> heads = helpers_.proxyLog(proxyPort_);
    ASSERT_FALSE(heads.empty());
    EXPECT_NE(heads.front().find("Proxy-Authorization: " + std::string(kCredentialsBase64)),
              std::string::npos)
        << heads.front();
}

// The engine reads a proxy text the same way: "http://" before it is no second scheme, and a
// proxy it cannot use sends nothing, directly or otherwise.
TEST_F(RequestTable, EngineReadsProxyTextsAlike) {
    StreamRequest request;
    request.url = "http://books.example/ok";
    request.proxy = filled("http://127.0.0.1:{S}");
    CollectingSink sink;
    StreamCancel cancel;
    EXPECT_EQ(streamGet(request, sink, cancel).status, 200);
    EXPECT_EQ(asString(sink.body), "ok");
    ASSERT_EQ(server_.received().size(), 1u);
    EXPECT_TRUE(server_.received()[0].hasLine("Host: books.example"));

    StreamRequest unusable;
    unusable.url = filled("http://127.0.0.1:{S}/ok");
    unusable.proxy = filled("socks5://127.0.0.1:{S}");
    CollectingSink nothing;
    EXPECT_NE(streamGet(unusable, nothing, cancel).status, 200);
    EXPECT_EQ(server_.received().size(), 1u);
}

TEST(ProxyText, HostAndPortOrNothing) {
    static const struct {
        const char* text;
        const char* hostPort;  // nullptr: unusable
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:80"},
        {"proxy.example:3128", "proxy.example:3128"},
        {"http://127.0.0.1", "127.0.0.1:80"},
        {"HTTP://127.0.0.1:8080/", "127.0.0.1:8080"},
        {"[::1]:8080", "[::1]:8080"},
        {"[::1]", "[::1]:80"},
        {"socks5://127.0.0.1:1080", nullptr},
        {"https://127.0.0.1:443", nullptr},
        {"user:pass@127.0.0.1:8080", nullptr},
        {"127.0.0.1:8080/path", nullptr},
        {"127.0.0.1:0", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:", nullptr},
        {"::1", nullptr},
        {"http://", nullptr},
        {"127.0.0.1:8080\r\nX: y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Text> parsed = proxyHostPort(c.text);
        if (c.hostPort)
            EXPECT_EQ(parsed, Text(c.hostPort));
        else
            EXPECT_FALSE(parsed);
    }
}

TEST(RedirectLocation, ResolvedAgainstTheAddressAsked) {
    static const struct {
        const char* base;
        const char* location;
        const char* resolved;
    } cases[] = {
        {"http://a.example/x/y?q=1", "https://b.example/z", "https://b.example/z"},
        {"http://a.example/x/y", "//b.example/z", "http://b.example/z"},
        {"http://a.example:81/x/y", "/z?k=v#frag", "http://a.example:81/z?k=v"},
        {"http://a.example/x/y?q=1", "z", "http://a.example/x/z"},
        {"http://a.example", "z", "http://a.example/z"},
        {"http://a.example/x/y?q=1", "?r=2", "http://a.example/x/y?r=2"},
        {"http://a.example/x", "/next?u=http://c.example/",
         "http://a.example/next?u=http://c.example/"},
        {"http://a.example/x", "file:///etc/hostname", "file:///etc/hostname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(resolveLocation(c.base, c.location), c.resolved);
    }
    EXPECT_TRUE(sameOrigin("http://A.example/x", "http://a.example:80/y"));
    EXPECT_FALSE(sameOrigin("http://a.example/x", "https://a.example/x"));
    EXPECT_FALSE(sameOrigin("http://a.example:8080/", "http://a.example:8081/"));
    EXPECT_FALSE(sameOrigin("http://127.0.0.1:8080/", "http://localhost:8080/"));
}

}  // namespace
}  // namespace zelbrin
