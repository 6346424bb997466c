#include "net/header_lines.h"

#include <gtest/gtest.h>

#include <optional>

namespace zelbrin {
namespace {

// Both request backends judge a Content-Length by this one rule: a value that is not a plain
// count fails the request instead of cutting or stretching its body.
TEST(ContentLengthValue, Table) {
    static const struct {
        const char* value;
        std::optional<long long> expected;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {" 12", 12},
        {"12 ", 12},
        {"\t12\t", 12},
        {"00012", 12},
        {"1099511627776", 1099511627776LL},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt},  // one past the largest count
        {"99999999999999999999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"12abc", std::nullopt},
        {"abc", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1 2", std::nullopt},
        {"12\r", std::nullopt},
        {"12, 12", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(contentLengthValue(c.value), c.expected);
    }
}

TEST(FindHeader, Table) {
    const Text block =
        "Content-Type: audio/mpeg\r\n"
        "content-length:  42 \r\n"
        "X-Empty:\r\n"
        "Set-Cookie: a=1\r\n"
        "Set-Cookie: b=2\r\n"
        "\r\n";
    static const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Content-Type", "audio/mpeg"}, {"CONTENT-LENGTH", "42"}, {"X-Empty", ""},
        {"Set-Cookie", "a=1"},                            // the first of several
        {"Accept-Ranges", ""},          {"Content", ""},  // a prefix of a name is not the name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findHeader(block, c.name), c.expected);
    }
}

}  // namespace
}  // namespace zelbrin
