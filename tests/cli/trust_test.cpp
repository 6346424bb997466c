// Whom zelbrin-cli trusts and how it reaches the service, end to end on whichever backend this
// build has (libcurl natively, WinHTTP under Wine): the service behind TLS fronts whose
// certificates a private authority issued (openssl makes both when the network helper starts),
// proxies that record what they were asked (our own and Debian's tinyproxy), and the proxy
// variables of the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/run.h"
#include "fake_service.h"
#include "net_helpers.h"
#include "socket.h"
#include "tests/support/test_folder.h"

namespace zelbrin::cli {
namespace {

namespace fs = std::filesystem;
namespace fake = fake_service;

constexpr std::int64_t kBook = 941;
const std::string kBookPage = "/book/941";
const char* const kSecret = "s3cr3t-pw";
const char* const kCredentials = "zuser:s3cr3t-pw";
const char* const kCredentialsBase64 = "Basic enVzZXI6czNjcjN0LXB3";

void setVariable(const std::string& name, const char* value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value : "");
#else
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
#endif
}

// The proxy variables set for one case, and none of them before or after it.
class ProxyVariables {
public:
    explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& set) {
        clear();
        for (const auto& [name, value] : set) setVariable(name, value.c_str());
    }
    ~ProxyVariables() { clear(); }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    static void clear() {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            setVariable(name, nullptr);
    }
};

fake::Catalogue books() {
    fake::Book book;
    book.id = kBook;
    book.name = "trusted book";
    book.total = 2;
    book.chapters = {{94101, "one", 20001, {}}, {94102, "two", 30002, {}}};
    fake::Catalogue catalogue;
    catalogue.books.push_back(book);
    return catalogue;
}

// A port nothing listens on.
int closedPort() {
    fake::FakeService probe;
    probe.start(0);
    const int port = probe.port();
    probe.stop();
    return port;
}

class TrustCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        ASSERT_TRUE(helpers_.connect()) << "the network helper is not running (net_helpers.py)";
        pages_ = helpers_.tlsFront(service_.port(), "private");
        audio_ = helpers_.tlsFront(service_.port(), "private");
        selfSigned_ = helpers_.tlsFront(service_.port());
        otherAuthority_ = helpers_.tlsFront(service_.port(), "other");
        ASSERT_GT(pages_, 0);
        ASSERT_GT(audio_, 0);
        ASSERT_GT(selfSigned_, 0);
        ASSERT_GT(otherAuthority_, 0);
        // Pages and audio through fronts of their own: a proxy's log tells them apart.
        service_.setPublicBase(address("localhost", audio_));
        dir_ = freshTestFolder("zelbrin-trust");
    }
    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static std::string address(const std::string& host, int port) {
        return "https://" + host + ":" + std::to_string(port);
    }

    struct Result {
        int status = -1;
        std::string out, err;
    };
    Result run(std::vector<Text> arguments, const std::string& base) {
        arguments.insert(arguments.end(), {"--service-base", base, "-o", dir_.string()});
        TextOutput out, err;
        std::atomic<bool> stop{false};
        Result result;
        result.status = runCli(arguments, out, err, stop);
        result.out = out.text();
        result.err = err.text();
        return result;
    }
    Result run(std::vector<Text> arguments) {
        return run(std::move(arguments), address("localhost", pages_));
    }
    static std::vector<Text> trustingTheAuthority(std::vector<Text> arguments) {
        arguments.insert(arguments.end(), {"--ca-certificate", NetHelpers::privateAuthorityFile()});
        return arguments;
    }

    fs::path bookFolder() const { return dir_ / "trusted book"; }
    bool bookSaved() const {
        const fake::Catalogue catalogue = books();
        for (const auto& chapter : catalogue.books[0].chapters) {
            std::error_code missing;
            if (fs::file_size(bookFolder() / (chapter.name + ".mp3"), missing) !=
                static_cast<std::uintmax_t>(chapter.size))
                return false;
        }
        return true;
    }
    // Files the run saved, the book's record (which holds no byte of the service's) left out.
    int filesSaved() const {
        int count = 0;
        std::error_code none;
        for (fs::recursive_directory_iterator it(dir_, none), end; it != end; it.increment(none))
            count += it->is_regular_file() && it->path().filename() != "zelbrin-book.json";
        return count;
    }
    int connectsTo(int proxy, int front) {
        int count = 0;
        for (const std::string& head : helpers_.proxyLog(proxy))
            count += head.rfind("CONNECT localhost:" + std::to_string(front) + " ", 0) == 0;
        return count;
    }

    fake::FakeService service_{books()};
    NetHelpers helpers_;
    int pages_ = 0;
    int audio_ = 0;
    int selfSigned_ = 0;
    int otherAuthority_ = 0;
    fs::path dir_;
};

TEST_F(TrustCli, CertificatesAreCheckedUnlessTheUserSaysOtherwise) {
    enum Front { pages, selfSigned, otherAuthority };
    static const struct {
        const char* name;
        const char* host;
        Front front;
        std::vector<Text> arguments;  // "" stands for the private authority's file
        int status;
        const char* errorNames;  // what the error or warning must say
    } cases[] = {
        {"an unknown authority", "localhost", pages, {}, kExitUnreachable, "refused localhost:"},
        {"its authority added", "localhost", pages, {"--ca-certificate", ""}, kExitComplete, ""},
        {"the check turned off",
         "localhost",
         pages,
         {"--no-check-certificate"},
         kExitComplete,
         "warning: --no-check-certificate"},
        {"a name the certificate does not carry",
         "127.0.0.1",
         pages,
         {"--ca-certificate", ""},
         kExitUnreachable,
         "refused 127.0.0.1:"},
        {"self-signed for another name",
         "localhost",
         selfSigned,
         {"--ca-certificate", ""},
         kExitUnreachable,
         "refused localhost:"},
        {"the right name from another authority",
         "localhost",
         otherAuthority,
         {"--ca-certificate", ""},
         kExitUnreachable,
         "refused localhost:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bookFolder());
        std::vector<Text> arguments = c.arguments;
        for (Text& argument : arguments)
            if (argument.empty()) argument = NetHelpers::privateAuthorityFile();
        arguments.push_back(std::to_string(kBook));
        const int port = c.front == pages        ? pages_
                         : c.front == selfSigned ? selfSigned_
                                                 : otherAuthority_;
        const int before = service_.requestCount(kBookPage);
        const Result r = run(arguments, address(c.host, port));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.errorNames), std::string::npos) << r.err;
        if (c.status == kExitComplete) {
            EXPECT_TRUE(bookSaved());
            continue;
        }
        EXPECT_NE(r.err.find("its certificate was not trusted"), std::string::npos) << r.err;
        EXPECT_EQ(filesSaved(), 0);
        // Refused in the handshake: the service behind the front saw nothing. WinHTTP cannot be
        // given the extra authorities, so there it waives an unknown authority and the program
        // judges the certificate once the answer is in: the request has gone out.
#ifdef _WIN32
        if (c.front == otherAuthority) continue;
#endif
        EXPECT_EQ(service_.requestCount(kBookPage), before);
    }
}

TEST_F(TrustCli, AnUntrustedAudioServerEndsTheRun) {
    service_.setPublicBase(address("localhost", selfSigned_));
    const Result r = run(trustingTheAuthority({std::to_string(kBook)}));
    EXPECT_EQ(r.status, kExitUnreachable) << r.out << r.err;
    EXPECT_NE(r.err.find("refused localhost:" + std::to_string(selfSigned_) +
                         ": its certificate was not trusted"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(service_.requestCount("/audio/941/94101.mp3"), 0);
    EXPECT_EQ(service_.requestCount("/audio/941/94102.mp3"), 0);
    EXPECT_EQ(filesSaved(), 0);
}

// --proxy carries the book page, the chapter list, the lookups and the audio: the proxy is
// asked for a tunnel to the pages' front and to the audio's. Credentials reach the proxy (in
// each CONNECT), never the service, and are shown nowhere.
TEST_F(TrustCli, TheProxyCarriesEveryRequest) {
    static const struct {
        const char* name;
        bool tinyproxy;
        bool credentials;
        const char* form;  // PORT stands for the proxy's port
    } cases[] = {
        {"host:port", false, false, "127.0.0.1:PORT"},
        {"http://host:port", false, false, "http://127.0.0.1:PORT"},
        {"with credentials", false, true, "http://zuser:s3cr3t-pw@127.0.0.1:PORT"},
        {"tinyproxy", true, false, "http://127.0.0.1:PORT/"},
        {"tinyproxy with credentials", true, true, "zuser:s3cr3t-pw@127.0.0.1:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.credentials && underWine()) continue;
        const std::string credentials = c.credentials ? kCredentials : "";
        const int proxy =
            c.tinyproxy ? helpers_.tinyproxy(credentials) : helpers_.proxy(credentials);
        ASSERT_GT(proxy, 0);
        fs::remove_all(bookFolder());
        std::string form = c.form;
        form.replace(form.find("PORT"), 4, std::to_string(proxy));
        const Result r = run(trustingTheAuthority({std::to_string(kBook), "--proxy", form}));
        EXPECT_EQ(r.status, kExitComplete) << r.out << r.err;
        EXPECT_TRUE(bookSaved());
        std::string requestLines;
        for (const std::string& head : helpers_.proxyLog(proxy))
            requestLines += head.substr(0, head.find('\r')) + "\n";
        EXPECT_GE(connectsTo(proxy, pages_), 1) << requestLines;
        EXPECT_GE(connectsTo(proxy, audio_), 1) << requestLines;
        EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(service_.proxyAuthorizations().empty());
        if (!c.credentials || c.tinyproxy) continue;
        for (const std::string& head : helpers_.proxyLog(proxy)) {
            EXPECT_NE(head.find(std::string("Proxy-Authorization: ") + kCredentialsBase64),
                      std::string::npos)
                << head;
        }
    }
}

TEST_F(TrustCli, ADeadProxyFailsTheLookup) {
    const std::string dead = "127.0.0.1:" + std::to_string(closedPort());
    const Result r = run(trustingTheAuthority(
        {std::to_string(kBook), "--proxy", "http://" + std::string(kCredentials) + "@" + dead}));
    EXPECT_EQ(r.status, kExitUnreachable) << r.out << r.err;
    EXPECT_NE(r.err.find("through the proxy " + dead), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos) << r.out << r.err;
    EXPECT_EQ(service_.requestCount(kBookPage), 0);
    EXPECT_EQ(filesSaved(), 0);
}

// The conventional variables, as curl reads them, on both builds; --proxy and --no-proxy over
// them. LIVE is a recording proxy, DEAD a port nothing listens on.
TEST_F(TrustCli, TheEnvironmentNamesTheProxy) {
    static const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        std::vector<Text> arguments;
        bool proxied;
    } cases[] = {
        {"https_proxy", {{"https_proxy", "http://LIVE"}}, {}, true},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "LIVE"}}, {}, true},
        {"all_proxy", {{"all_proxy", "http://LIVE"}}, {}, true},
        {"ALL_PROXY beside http_proxy", {{"ALL_PROXY", "LIVE"}, {"http_proxy", "DEAD"}}, {}, true},
        {"http_proxy is for http alone", {{"http_proxy", "http://DEAD"}}, {}, false},
        {"no_proxy names the service",
         {{"https_proxy", "DEAD"}, {"no_proxy", "example.org,localhost"}},
         {},
         false},
        {"NO_PROXY with a leading dot",
         {{"https_proxy", "DEAD"}, {"NO_PROXY", ".localhost"}},
         {},
         false},
        {"no_proxy names another host",
         {{"https_proxy", "LIVE"}, {"no_proxy", "example.org"}},
         {},
         true},
        {"--no-proxy", {{"https_proxy", "DEAD"}, {"all_proxy", "DEAD"}}, {"--no-proxy"}, false},
        {"--proxy over the variables and no_proxy",
         {{"https_proxy", "DEAD"}, {"no_proxy", "localhost"}},
         {"--proxy", "LIVE"},
         true},
    };
    const std::string dead = "127.0.0.1:" + std::to_string(closedPort());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A proxy of its own: a kept-alive tunnel of an earlier case would ask for no CONNECT.
        const int proxy = helpers_.proxy();
        ASSERT_GT(proxy, 0);
        const std::string live = "127.0.0.1:" + std::to_string(proxy);
        auto filled = [&](std::string text) {
            for (const auto& [name, value] : {std::pair{"LIVE", live}, std::pair{"DEAD", dead}})
                if (auto at = text.find(name); at != std::string::npos) text.replace(at, 4, value);
            return text;
        };
        std::vector<std::pair<std::string, std::string>> variables;
        for (const auto& [name, value] : c.variables) variables.emplace_back(name, filled(value));
        std::vector<Text> arguments = trustingTheAuthority({std::to_string(kBook), "--list"});
        for (const Text& argument : c.arguments) arguments.push_back(filled(argument));
        const ProxyVariables set(variables);
        const Result r = run(arguments);
        EXPECT_EQ(r.status, kExitComplete) << r.out << r.err;
        EXPECT_EQ(connectsTo(proxy, pages_) > 0, c.proxied);
    }
}

TEST_F(TrustCli, AnUnreadableProxyVariableIsAUsageError) {
    const ProxyVariables set(std::vector<std::pair<std::string, std::string>>{
        {"https_proxy", "socks5://zuser:s3cr3t-pw@127.0.0.1:1080"}});
    const Result r = run(trustingTheAuthority({std::to_string(kBook), "--list"}));
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("https_proxy"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    EXPECT_EQ(service_.requestCount(kBookPage), 0);
}

}  // namespace
}  // namespace zelbrin::cli
