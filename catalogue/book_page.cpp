#include <utility>

#include "catalogue/catalogue.h"
#include "net/fetch.h"
#include "text/charset.h"
#include "text/text.h"
#include "ui/controls.h"
#include "ui/listed_books.h"
#include "ui/shared_state.h"

namespace zelbrin {

Text bookPageAddress(int bookId) { return bookPageAddress(serviceBase, bookId); }

Text bookPageAddress(std::string_view base, int bookId) {
    return Text(base) + "/book/" + numberToText(bookId);
}

void fetchBookPage() {
    FetchOptions options;
    options.method = kMethodPost;  // POST with an empty body, as the service's own page does
    BookInfo read =
        readBookPage(utf8ToGbk(bytesToText(fetchUrl(bookPageAddress(currentBook->id), options))));
    currentBook->chapterTotal = read.chapterTotal;
    currentBook->name = std::move(read.name);
    currentBook->author = std::move(read.author);
    currentBook->narrator = std::move(read.narrator);
}

BookInfo readBookPage(std::string_view page) {
    BookInfo book;
    book.chapterTotal = textToInt(textBetween(page, "var totalCount='", "',page=0,pageSize"));
    book.name = textBetween(page, "<h1 class=\"nowrap\">", "<i class=\"d-status");
    book.author = textBetween(page, "</span><a class=\"author\">", "</a></li>");
    book.narrator = textBetween(page, "class=\"g-user\">", "</a>");
    return book;
}

int chapterPageCount(int chapterTotal) {
    // Rounded, not the ceiling: 15 chapters give three pages, the last one past the end.
    return static_cast<int>(roundNumber(chapterTotal / 10.0)) + 1;
}

void lookupBook() {
    currentBook->id = textToInt(controls->editText());
    fetchBookPage();

    controls->setLabelText(Label::标签3, currentBook->name);
    controls->setLabelText(Label::标签4, numberToText(currentBook->chapterTotal));
    controls->setLabelText(Label::标签6, currentBook->author);
    controls->setLabelText(Label::标签8, currentBook->narrator);
    noteListing(controls->rowCount(), *currentBook);

    // A page that adds no row is past the end of the list whatever the total announced: the
    // walk stops there. For a list that matches its total, that is the last page anyway.
    const int pageCount = chapterPageCount(currentBook->chapterTotal);
    for (int page = 0; page < pageCount; ++page) {
        if (fetchChapterPage(page) == 0) break;
    }
}

}  // namespace zelbrin
