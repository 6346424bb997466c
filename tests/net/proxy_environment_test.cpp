// The proxy texts a user types and the conventional variables and system lists that name a
// proxy: how each is read, and which proxy a run's plan gives an address.
#include "net/proxy_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace zelbrin {
namespace {

TEST(ProxyText, ParsesTheFormsUsersType) {
    static const struct {
        const char* text;
        bool valid;
        const char* address;  // the rest only when valid
        const char* user;
        const char* password;
    } cases[] = {
        {"proxy:3128", true, "proxy:3128", "", ""},
        {"proxy", true, "proxy", "", ""},
        {"http://proxy:3128", true, "proxy:3128", "", ""},
        {"HTTP://proxy:3128/", true, "proxy:3128", "", ""},
        {"http://user:pass@proxy:3128", true, "proxy:3128", "user", "pass"},
        {"http://us%40er:p%3Ass@proxy:3128", true, "proxy:3128", "us@er", "p:ss"},
        {"http://user@proxy:3128", true, "proxy:3128", "user", ""},
        {"http://user:p@ss@proxy:3128", true, "proxy:3128", "user", "p@ss"},
        {"user:pass@10.0.0.1:8080", true, "10.0.0.1:8080", "user", "pass"},
        {"http://[::1]:3128", true, "[::1]:3128", "", ""},
        {"", false, "", "", ""},
        {"https://proxy:3128", false, "", "", ""},
        {"socks5://proxy:1080", false, "", "", ""},
        {"http://", false, "", "", ""},
        {"http://:3128", false, "", "", ""},
        {"proxy:0", false, "", "", ""},
        {"proxy:65536", false, "", "", ""},
        {"proxy:31x8", false, "", "", ""},
        {"proxy:", false, "", "", ""},
        {"http://proxy:3128/path", false, "", "", ""},
        {"http://:pass@proxy:3128", false, "", "", ""},
        {"proxy :3128", false, "", "", ""},
        {"proxy:3128\r\nX: y", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto proxy = parseProxy(c.text);
        ASSERT_EQ(proxy.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(proxy->address, c.address);
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
        EXPECT_EQ(proxy->credentials, *c.user != '\0');
        // Messages show where the proxy is, never who signs in to it.
        EXPECT_EQ(shownProxy(*proxy).find("pass"), Text::npos);
    }
}

TEST(ProxyText, NoProxyAsCurlReadsIt) {
    static const struct {
        const char* host;
        const char* noProxy;
        bool bypassed;
    } cases[] = {
        {"example.com", "example.com", true},
        {"EXAMPLE.com", "example.COM", true},
        {"cdn.example.com", "example.com", true},
        {"cdn.example.com", ".example.com", true},
        {"example.com", ".example.com", true},
        {"badexample.com", "example.com", false},
        {"example.com", "other.org, example.com", true},
        {"example.com", "other.org example.com", true},
        {"example.com", "*", true},
        {"example.com", "", false},
        {"example.com", "com.example", false},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"::1", "[::1]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.noProxy);
        EXPECT_EQ(bypassedByNoProxy(c.host, c.noProxy), c.bypassed);
    }
}

TEST(ProxyText, SystemListsAsWindowsWritesThem) {
    static const struct {
        const char* list;
        const char* scheme;
        const char* proxy;
    } lists[] = {
        {"proxy:8080", "https", "proxy:8080"},
        {"http=web:80;https=secure:443", "https", "secure:443"},
        {"http=web:80;https=secure:443", "http", "web:80"},
        {"http=web:80", "https", ""},
        {"http=http://web:80", "http", "web:80"},
        {"", "http", ""},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.scheme);
        EXPECT_EQ(proxyFromSystemList(c.list, c.scheme), c.proxy);
    }
    static const struct {
        const char* host;
        const char* bypass;
        bool bypassed;
    } bypasses[] = {
        {"intranet", "<local>", true},
        {"www.example.com", "<local>", false},
        {"www.example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"10.0.0.5", "10.*", true},
        {"www.example.com", "other;*.EXAMPLE.com", true},
    };
    for (const auto& c : bypasses) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.bypass);
        EXPECT_EQ(bypassedBySystemList(c.host, c.bypass), c.bypassed);
    }
}

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

const char* const kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                  "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

class ProxyVariables : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : kVariables) setVariable(name, nullptr);
    }
};

// Which variable names the proxy of an address, as curl chooses: the scheme's own, else
// all_proxy; lower case before upper case; HTTP_PROXY never.
TEST_F(ProxyVariables, ChooseAsCurlDoes) {
    static const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> set;
        const char* url;
        const char* proxy;  // "" direct
    } cases[] = {
        {"https_proxy", {{"https_proxy", "s:1"}}, "https://svc/x", "s:1"},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "S:1"}}, "https://svc/x", "S:1"},
        {"lower case first",
         {{"HTTPS_PROXY", "S:1"}, {"https_proxy", "s:1"}},
         "https://svc/x",
         "s:1"},
        {"http_proxy is not for https", {{"http_proxy", "h:1"}}, "https://svc/x", ""},
        {"http_proxy", {{"http_proxy", "h:1"}}, "http://svc/x", "h:1"},
        {"HTTP_PROXY is not read", {{"HTTP_PROXY", "H:1"}}, "http://svc/x", ""},
        {"all_proxy", {{"all_proxy", "a:1"}}, "https://svc/x", "a:1"},
        {"ALL_PROXY", {{"ALL_PROXY", "A:1"}}, "http://svc/x", "A:1"},
        {"the scheme's own first",
         {{"all_proxy", "a:1"}, {"https_proxy", "s:1"}},
         "https://svc/x",
         "s:1"},
        {"no_proxy", {{"https_proxy", "s:1"}, {"no_proxy", "svc"}}, "https://svc/x", ""},
        {"NO_PROXY, another host",
         {{"https_proxy", "s:1"}, {"NO_PROXY", "other"}},
         "https://svc:8443/x",
         "s:1"},
        {"an empty variable is unset",
         {{"https_proxy", ""}, {"all_proxy", "a:1"}},
         "https://svc/x",
         "a:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows knows one variable by either spelling: there HTTP_PROXY is http_proxy.
        if (std::string(c.name) == "HTTP_PROXY is not read") continue;
#endif
        clear();
        for (const auto& [name, value] : c.set) setVariable(name, value);
        Text error;
        const ProxyPlan plan = ProxyPlan::conventional(readProxyEnvironment(), error);
        EXPECT_EQ(error, "");
        const auto proxy = plan.proxyFor(c.url);
        EXPECT_EQ(proxy ? proxy->address : Text(), c.proxy);
    }
}

TEST_F(ProxyVariables, AnUnreadableVariableIsNamedNotRepeated) {
    setVariable("https_proxy", "socks5://user:s3cret@proxy:1080");
    Text error;
    ProxyPlan::conventional(readProxyEnvironment(), error);
    EXPECT_EQ(error, "https_proxy");
}

TEST(ProxyPlan, NamedAndDirectIgnoreTheAddress) {
    const ProxyPlan named = ProxyPlan::named(*parseProxy("http://u:p@proxy:3128"));
    for (const char* url : {"https://svc/x", "http://127.0.0.1/x"}) {
        SCOPED_TRACE(url);
        const auto proxy = named.proxyFor(url);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->address, "proxy:3128");
        EXPECT_EQ(proxy->user, "u");
        EXPECT_FALSE(ProxyPlan::direct().proxyFor(url));
    }
}

}  // namespace
}  // namespace zelbrin
