// Written without recursion, so that the depth limit is the only thing a deep value meets.
#include "text/json_writing.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zelbrin {
namespace {

void writeString(const std::string& text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Numbers of every kind are written through a double, and a non-finite one as null. Any other
// scalar, null included, is written as null.
void writeScalar(const Json& value, std::string& out) {
    if (value.is_string()) {
        writeString(value.get_ref<const std::string&>(), out);
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
        // Through a real even for integers: the script holds 2^64-1 as 18446744073709552000.
        const double real = value.get<double>();
        out += std::isfinite(real) ? scriptNumberText(real) : "null";
    } else {
        out += "null";
    }
}

// One open container on the explicit stack: where it lives, the member to write next, and whether
// a comma goes before it. The pointer and the iterator point into the value being written, so that
// value must not change during the write.
struct Frame {
    const Json* container;
    Json::const_iterator next;
    bool first = true;
};

}  // namespace

// std::to_chars in scientific form with no precision gives the shortest digits that read back to
// the same double, e.g. «1.5e-07». The code keeps the digits («15») and turns the exponent e into
// n = e + 1, here -6.
std::string scriptNumberText(double value) {
    // -0 compares equal to 0, so it too writes as «0».
    if (value == 0) return "0";
    char buffer[40];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view shortest(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t ePos = shortest.find('e');
    std::string digits;
    for (char c : shortest.substr(0, ePos)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // The value is 0.digits × 10^n; the script picks its form by n and the number of digits.
    const int n = std::atoi(std::string(shortest.substr(ePos + 1)).c_str()) + 1;
    const int k = static_cast<int>(digits.size());
    // The sign comes from the value, since only the digits were kept.
    std::string out = value < 0 ? "-" : "";
    // Worked cases: 1e21 has digits «1» and n = 22, so it falls to the exponent form «1e+21».
    // 123.45 has k = 5 and n = 3 and takes the second branch. 0.1 has n = 0 and takes the third,
    // giving «0.1». 1.5e-7 has n = -6, misses the third branch and writes «1.5e-7».
    if (k <= n && n <= 21) {
        out += digits + std::string(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n)) + "." +
               digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += n - 1 < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

// Walks the value depth first with an explicit stack instead of recursion. A container is refused
// once kMaxJsonDepth are already open, so 512 nested arrays write but a 513th inside them fails
// the whole write. A discarded value fails it too, and nothing partial is returned.
std::optional<std::string> writeJson(const Json& value) {
    std::string out;
    std::vector<Frame> open;
    const auto begin = [&](const Json& item) {
        if (item.is_discarded()) return false;  // where a read text was cut
        if (!item.is_structured()) {
            writeScalar(item, out);
            return true;
        }
        if (open.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;
        out += item.is_object() ? '{' : '[';
        open.push_back({&item, item.cbegin()});
        return true;
    };
    if (!begin(value)) return std::nullopt;
    while (!open.empty()) {
        Frame& top = open.back();
        // A container whose members are all written closes its bracket, and control goes back to
        // its parent's frame.
        if (top.next == top.container->cend()) {
            out += top.container->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!top.first) out += ',';
        top.first = false;
        // The iterator advances before begin() runs, because begin() may push a frame and
        // reallocate `open`, after which `top` can no longer be used.
        const auto item = top.next++;
        if (top.container->is_object()) {
            writeString(item.key(), out);
            out += ':';
        }
        if (!begin(*item)) return std::nullopt;  // may move `top`: not used after this
    }
    return out;
}

}  // namespace zelbrin
