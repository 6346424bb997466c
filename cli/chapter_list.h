// The book for zelbrin-cli: the window's book page reading, and its chapter pages read several at
// a time.
#pragma once

#include <vector>

#include "catalogue/chapter_page.h"
#include "cli/cookie_jar.h"
#include "net/http_request.h"
#include "ui/shared_state.h"

namespace zelbrin::cli {

// At most this many chapter pages are on their way at once.
inline constexpr int kMaxPagesInFlight = 8;

struct Book {
    BookInfo info;
    std::vector<ChapterEntry> chapters;  // in the book's order
};

// The book page of book `id` under the service prefix `base`, read like the window reads it, and
// how the service answered.
struct BookPage {
    BookInfo info;
    Text address;
    int status = 0;                                 // 0: no answer at all
    RequestFailure failure = RequestFailure::none;  // with status 0: why, if known
    bool certificateRefused = false;
    Text proxy;  // the proxy the request went through, as shown; "" direct
};
BookPage fetchBookPage(std::string_view base, int id, const CookieJar& cookies);

// The chapters of up to `pageCount` list pages of book `id`, page by page in order, with up to
// kMaxPagesInFlight requests running at once. The first page without chapters ends the list.
std::vector<ChapterEntry> fetchChapterPages(std::string_view base, int id, int pageCount,
                                            const CookieJar& cookies);

}  // namespace zelbrin::cli
