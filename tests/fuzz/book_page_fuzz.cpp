// Fuzzes readBookPage, the cutting of the four book fields out of a book page: any page read as
// the lookup reads it (UTF-8 bytes up to a zero byte, converted to code page 936), and pages
// written the way the service writes a field (the markers below are the service's page format,
// which the test plays).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>

#include "catalogue/catalogue.h"
#include "tests/fuzz/fuzz_support.h"
#include "text/charset.h"
#include "text/text.h"

namespace zelbrin {
namespace {

using fuzz::check;

struct Markers {
    const char* left;
    const char* right;
};

struct TextField {
    Markers markers;
    Text BookInfo::*member;
};

constexpr Markers kTotal = {"var totalCount='", "',page=0,pageSize"};
const std::array<TextField, 3> kTextFields = {{
    {{"<h1 class=\"nowrap\">", "<i class=\"d-status"}, &BookInfo::name},
    {{"</span><a class=\"author\">", "</a></li>"}, &BookInfo::author},
    {{"class=\"g-user\">", "</a>"}, &BookInfo::narrator},
}};

// Any page: a text field found stands right after the first left marker and before a right
// one; a chapter total comes only from its marker.
void checkAnyPage(const Text& page) {
    const BookInfo book = readBookPage(page);
    check(book.id == 0, "the page gives no id");
    for (const TextField& field : kTextFields) {
        const Text& value = book.*field.member;
        if (value.empty()) continue;
        const int at = findText(page, field.markers.left);
        const Text framed = Text(field.markers.left) + value + field.markers.right;
        check(
            at != -1 && page.compare(static_cast<std::size_t>(at - 1), framed.size(), framed) == 0,
            "a field stands between its markers");
        check(findText(value, field.markers.right) == -1, "a field ends at the first right marker");
    }
    check(book.chapterTotal == 0 || findText(page, kTotal.left) != -1,
          "a chapter total comes from its marker");
}

// A page written around a known value gives that value back, unless the text before it
// already holds the left marker or the value holds the right one.
void checkWrittenPage(const Text& before, const Text& value, const Text& after, int number) {
    for (const TextField& field : kTextFields) {
        const Text left = field.markers.left;
        const Text right = field.markers.right;
        if (findText(before + left, left) != static_cast<int>(before.size()) + 1 ||
            findText(value + right, right) != static_cast<int>(value.size()) + 1) {
            continue;
        }
        const BookInfo book = readBookPage(before + left + value + right + after);
        check(book.*field.member == value, "the value between the markers comes back");
    }
    const BookInfo counted = readBookPage(Text(kTotal.left) + numberToText(number) + kTotal.right);
    check(counted.chapterTotal == number, "the chapter total comes back as written");
}

}  // namespace
}  // namespace zelbrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelbrin;
    FuzzedDataProvider input(data, size);
    const int number = input.ConsumeIntegral<int>();
    const Text before = fuzz::asText(input.ConsumeRandomLengthString(64));
    const Text value = fuzz::asText(input.ConsumeRandomLengthString(64));
    const Text after = fuzz::asText(input.ConsumeRandomLengthString(64));
    const std::string body = input.ConsumeRemainingBytesAsString();
    checkWrittenPage(before, value, after, number);
    checkAnyPage(utf8ToGbk(bytesToText(Bytes(body.begin(), body.end()))));
    return 0;
}
