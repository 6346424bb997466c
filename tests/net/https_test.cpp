// https end to end on loopback, on whichever backend this build has (libcurl natively, WinHTTP
// under Wine): fetchUrl, the download engine, the chapter list and zelbrin-cli, each through a
// TLS front whose certificate is self-signed for the wrong host name, directly and through
// CONNECT proxies (our own recording one and Debian's tinyproxy), with and without
// credentials. The front and the proxies are real parts started beside the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.h"
#include "download/download.h"
#include "download/download_events.h"
#include "download/paths.h"
#include "fake_service.h"
#include "net/fetch.h"
#include "net_helpers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_folder.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
namespace fake = fake_service;

constexpr std::int64_t kBook = 931;
const char* const kCredentials = "user:pass";
const char* const kCredentialsBase64 = "Basic dXNlcjpwYXNz";

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

using testing::readFile;

bool hasHeaderNamed(const std::string& head, const std::string& name) {
    std::string lowered = head;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("\r\n" + name + ":") != std::string::npos;
}

fake::Catalogue books() {
    fake::Book book;
    book.id = kBook;
    book.name = "tls book";
    book.author = "author";
    book.narrator = "narrator";
    book.chapters = {
        {93101, "one", 70001, {}}, {93102, "two", 1, {}}, {93103, "three", 300000, {}}};
    book.total = 3;
    fake::Catalogue catalogue;
    catalogue.books.push_back(book);
    return catalogue;
}

class Https : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        ASSERT_TRUE(helpers_.connect()) << "the network helper is not running (net_helpers.py)";
        front_ = helpers_.tlsFront(service_.port());
        ASSERT_GT(front_, 0);
        service_.setPublicBase(base());
        dir_ = freshTestFolder("zelbrin-https");
    }
    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string base() const { return named("127.0.0.1"); }
    // The front under another name of the same host. Through a proxy the tests name it
    // "localhost", the proxy "127.0.0.1", as a proxy and a server are named apart in real use.
    std::string named(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(front_);
    }
    std::string proxyText(int port) const { return "127.0.0.1:" + std::to_string(port); }

    fake::FakeService service_{books()};
    NetHelpers helpers_;
    int front_ = 0;
    fs::path dir_;
};

TEST_F(Https, FetchUrlIgnoresCertificateErrorsAndCarriesBodies) {
    FetchOptions get;
    std::string echo = asString(fetchUrl(base() + "/echo", get));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(echo.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << echo;

    FetchOptions post;
    post.method = kMethodPost;
    post.byteBody = {'a', 0, 'b'};
    echo = asString(fetchUrl(base() + "/echo", post));
    EXPECT_EQ(post.status, 200);
    EXPECT_TRUE(echo.ends_with(std::string("\r\n\r\na\0b", 7))) << echo;

    // Without option 4 the wrong host name and the unknown issuer make the request fail: the
    // certificate is really checked, and the request routine really waives the check.
    if (underWine()) return;  // Wine's WinHTTP accepts any certificate
    HttpRequest strict;
    strict.open("GET", base() + "/echo");
    strict.send(std::string_view());
    EXPECT_EQ(strict.status(), 0);
    EXPECT_TRUE(strict.responseBody().empty());
}

// Credentials for the proxy go to the proxy (in the CONNECT) and never through the tunnel to
// the server, whose echo shows every header it received.
TEST_F(Https, FetchUrlTunnelsThroughConnectProxies) {
    static const struct {
        const char* name;
        bool ours;
        bool credentials;
    } cases[] = {
        {"own proxy", true, false},
        {"own proxy asking for credentials", true, true},
        {"tinyproxy", false, false},
        {"tinyproxy asking for credentials", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string credentials = c.credentials ? kCredentials : "";
        int port = c.ours ? helpers_.proxy(credentials) : helpers_.tinyproxy(credentials);
        ASSERT_GT(port, 0);
        int before = service_.requestCount("/echo");
        FetchOptions options;
        options.proxy = proxyText(port);
        options.timeoutSeconds = 3;
        if (c.credentials) {
            options.proxyUser = "user";
            options.proxyPassword = "pass";
        }
        std::string echo = asString(fetchUrl(named("localhost") + "/echo", options));
        EXPECT_FALSE(hasHeaderNamed(echo, "proxy-authorization")) << echo;
        // Wine's CONNECT carries no credentials and it ignores the proxy's 407: the request
        // fails at its time-out, and the server never sees it.
        const bool answered = !(c.credentials && underWine());
        EXPECT_EQ(options.status, answered ? 200 : 0);
        EXPECT_EQ(service_.requestCount("/echo") - before, answered ? 1 : 0);
        if (answered) {
            EXPECT_EQ(echo.rfind("GET ", 0), 0u) << echo;
        }
        if (!c.ours) continue;
        auto heads = helpers_.proxyLog(port);
        ASSERT_FALSE(heads.empty());
        const std::string& last = heads.back();
        EXPECT_EQ(last.rfind("CONNECT localhost:" + std::to_string(front_) + " HTTP/1.1", 0), 0u)
            << last;
        if (c.credentials && answered) {
            EXPECT_NE(last.find(std::string("Proxy-Authorization: ") + kCredentialsBase64),
                      std::string::npos)
                << last;
        }
    }
}

// A proxy on the server's own host name: tunnelled (libcurl), or, where the client would skip
// the tunnel and wait out every time-out (Wine's WinHTTP), failed at once.
TEST_F(Https, ProxyNamedLikeTheServerTunnelsOrFailsAtOnce) {
    int port = helpers_.proxy();
    ASSERT_GT(port, 0);
    FetchOptions options;
    options.proxy = proxyText(port);
    // Waiting out the time-out would take 30 s: a third of it leaves a loaded machine room.
    options.timeoutSeconds = 30;
    auto started = std::chrono::steady_clock::now();
    std::string echo = asString(fetchUrl(base() + "/echo", options));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(options.status, underWine() ? 0 : 200) << echo;
}

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::int64_t written = 0;

    EventCallback callback() {
        return [this](int code, std::intptr_t, int value, int, std::intptr_t) {
            std::lock_guard lock(mutex);
            if (code == kEventWritten) written += value;
            if (code == kEventTaskEnded) ended = true;
            changed.notify_all();
            return 0;
        };
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return ended; });
    }
};

TEST_F(Https, EngineFetchesRangesByteExact) {
    const int size = 3 * 1024 * 1024;
    const std::string path = "/audio/" + std::to_string(kBook) + "/93101.mp3";
    Recorder recorder;
    TaskParam task = defaultTaskParam();
    // Throttled per connection, so that more connections pay off and the engine splits the file.
    task.url = base() + path + "?size=" + std::to_string(size) + "&rate=1048576";
    task.savePath = (dir_ / "a.mp3").string();
    task.connections = 4;
    task.connectTimeout = 5000;
    task.receiveTimeout = 5000;
    task.eventCallback = recorder.callback();
    {
        Download engine;
        ASSERT_TRUE(engine.addTask(task));
        ASSERT_TRUE(recorder.waitForEnd());
    }
    EXPECT_EQ(recorder.written, size);
    EXPECT_TRUE(readFile(dir_ / "a.mp3") == fake::audioBytes(kBook, 93101, size));
    EXPECT_GE(service_.rangeCount(path), 2) << service_.statsJson();
}

// Each connection through the front is one connection to the service behind it: a reused
// request object carries its calls over one kept-alive TLS connection.
TEST_F(Https, ReusedRequestObjectKeepsItsConnection) {
    HttpRequest request;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FetchOptions options;
        options.requestObject = &request;
        EXPECT_EQ(asString(fetchUrl(base() + "/status/200", options)), "status 200\n");
    }
    EXPECT_EQ(service_.requestCount("/status/200"), 3);
    EXPECT_EQ(service_.connectionCount("/status/200"), 1) << service_.statsJson();
}

class HttpsCli : public Https {
protected:
    struct Result {
        int status = -1;
        Text out, err;
    };
    // The front's certificate is self-signed for another name: zelbrin-cli is told to accept
    // it (the tests of the check itself are tests/cli/trust_test.cpp).
    Result run(std::vector<Text> arguments, const std::string& serviceBase) {
        arguments.insert(arguments.end(), {"--service-base", serviceBase, "-o", dir_.string(),
                                           "--no-check-certificate"});
        cli::TextOutput out, err;
        std::atomic<bool> stop{false};
        Result result;
        result.status = cli::runCli(arguments, out, err, stop);
        result.out = out.text();
        result.err = err.text();
        return result;
    }
    void expectBook() {
        const fake::Catalogue catalogue = books();
        for (const auto& chapter : catalogue.books[0].chapters) {
            SCOPED_TRACE(chapter.name);
            fs::path file = dir_ / "tls book" / (chapter.name + ".mp3");
            EXPECT_TRUE(readFile(file) == fake::audioBytes(kBook, chapter.resId, chapter.size));
        }
    }
};

TEST_F(HttpsCli, ListsTheChaptersOverHttps) {
    Result r = run({std::to_string(kBook), "--list"}, base());
    EXPECT_EQ(r.status, cli::kExitComplete) << r.err;
    EXPECT_NE(r.out.find("chapters: 3 declared, 3 listed\n1  93101  one\n2  93102  two\n"
                         "3  93103  three\n"),
              Text::npos)
        << r.out;
}

TEST_F(HttpsCli, DownloadsABookDirectlyAndThroughAProxy) {
    Result direct = run({std::to_string(kBook)}, base());
    EXPECT_EQ(direct.status, cli::kExitComplete) << direct.out << direct.err;
    expectBook();

    fs::remove_all(dir_ / "tls book");
    int proxy = helpers_.proxy();
    ASSERT_GT(proxy, 0);
    service_.setPublicBase(named("localhost"));
    Result proxied = run({std::to_string(kBook), "--proxy", proxyText(proxy)}, named("localhost"));
    EXPECT_EQ(proxied.status, cli::kExitComplete) << proxied.out << proxied.err;
    expectBook();
    auto heads = helpers_.proxyLog(proxy);
    ASSERT_FALSE(heads.empty());
    for (const auto& head : heads)
        EXPECT_EQ(head.rfind("CONNECT localhost:" + std::to_string(front_) + " ", 0), 0u) << head;
}

}  // namespace
}  // namespace zelbrin
