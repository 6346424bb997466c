// cookies.txt files as browser extensions and curl write them, and which of their cookies go
// with which request.
#include "cli/cookie_jar.h"

#include <gtest/gtest.h>

namespace zelbrin::cli {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// Every line a different rule: host only, subdomains by flag or by leading dot, a path, https
// only, expired, session, curl's HttpOnly spelling, CR LF endings, a comment and a blank line.
constexpr const char* kFile =
    "\xEF\xBB\xBF# Netscape HTTP Cookie File\r\n"
    "www.lrts.me\tFALSE\t/\tFALSE\t0\thost\th1\r\n"
    "lrts.me\tTRUE\t/\tFALSE\t1900000000\tsub\ts1\r\n"
    ".lrts.me\tFALSE\t/ajax\tFALSE\t1900000000.5\tajax\ta1\r\n"
    "\r\n"
    "www.lrts.me\tFALSE\t/\tTRUE\t0\tsecure\tx1\r\n"
    "www.lrts.me\tFALSE\t/\tFALSE\t1000\told\to1\r\n"
    "#HttpOnly_www.lrts.me\tFALSE\t/book\tFALSE\t0\ttoken\tt1\r\n"
    "other.example\tTRUE\t/\tFALSE\t0\tforeign\tf1\r\n"
    "www.lrts.me\tFALSE\t/\tFALSE\t0\tempty\r\n";

TEST(CookieJar, SendsTheCookiesWhoseDomainPathAndSchemeMatch) {
    const CookieFileResult parsed = parseCookieText(kFile, kNow);
    ASSERT_TRUE(parsed.jar) << parsed.error;
    EXPECT_EQ(parsed.jar->size(), 7u);  // the expired one is left out
    static const struct {
        const char* url;
        const char* header;
    } cases[] = {
        {"http://www.lrts.me/book/30025", "token=t1; host=h1; sub=s1; empty="},
        {"https://www.lrts.me/book/30025?x=1", "token=t1; host=h1; sub=s1; secure=x1; empty="},
        {"http://WWW.LRTS.ME:8080/ajax/path/4/1/2", "ajax=a1; host=h1; sub=s1; empty="},
        // "/ajax" matches "/ajax" and "/ajax/...", not "/ajaxy"; "/book" not "/bookshelf".
        {"http://m.lrts.me/ajaxy", "sub=s1"},
        {"http://m.lrts.me/bookshelf", "sub=s1"},
        {"http://a.b.lrts.me/ajax", "ajax=a1; sub=s1"},
        {"http://lrts.me/", "sub=s1"},
        {"http://evil-lrts.me/book/1", ""},
        {"http://lrts.me.evil.example/book/1", ""},
        {"http://user@x.other.example", "foreign=f1"},
        {"http://127.0.0.1:9/book/1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parsed.jar->headerFor(c.url), c.header);
    }
}

TEST(CookieJar, ABadLineIsNamedAndNoValueIsShown) {
    static const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[{\"name\":\"sid\",\"value\":\"SECRET\"}]", "line 1: expected 7 fields"},
        {"# ok\nh\tFALSE\t/\tFALSE\t0\tsid\tSECRET\textra\n", "line 2: expected 7 fields"},
        {"h\tmaybe\t/\tFALSE\t0\tsid\tSECRET", "line 1: the second field"},
        {"\n\nh\tTRUE\tbook\tFALSE\t0\tsid\tSECRET", "line 3: the path"},
        {"h\tTRUE\t/\tyes\t0\tsid\tSECRET", "line 1: the fourth field"},
        {"h\tTRUE\t/\tFALSE\tsoon\tsid\tSECRET", "line 1: the expiry"},
        {"h\tTRUE\t/\tFALSE\t0\t\tSECRET", "line 1: the cookie name"},
        {"h\tTRUE\t/\tFALSE\t0\tsid\tSECRET;admin=1", "line 1: the cookie value"},
        {"h\tTRUE\t/\tFALSE\t0\tsid\tSEC\x01RET", "line 1: the cookie value"},
        {"\tTRUE\t/\tFALSE\t0\tsid\tSECRET", "line 1: the domain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CookieFileResult parsed = parseCookieText(c.text, kNow);
        EXPECT_FALSE(parsed.jar);
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
        EXPECT_EQ(parsed.error.find("SEC"), Text::npos) << parsed.error;
    }
}

TEST(CookieJar, AFileThatCannotBeReadIsAnError) {
    for (const char* path : {"/no/such/cookies.txt", "."}) {
        const CookieFileResult loaded = loadCookieFile(path);
        EXPECT_FALSE(loaded.jar) << path;
        EXPECT_NE(loaded.error.find("cannot read the cookies file"), Text::npos) << loaded.error;
    }
}

}  // namespace
}  // namespace zelbrin::cli
