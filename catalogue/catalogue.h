// Looking a book up on the service and listing its chapters in 超级列表框1.
// Works on `currentBook` and `controls` of the shared state, asking `serviceBase`.
#pragma once

#include <string_view>

#include "ui/shared_state.h"

namespace zelbrin {

// Click handler of 按钮_获取: reads the id from 编辑框1, fills currentBook and the four book
// labels, then lists the pages of chapters up to the first that adds no row (the announced
// total alone could ask for millions of pages). The list is appended to, never cleared.
void lookupBook();

// The address of book `bookId`'s page under `serviceBase`; the service answers POST there.
Text bookPageAddress(int bookId);
// The same under the service prefix `base`, for a front end that keeps several services apart.
Text bookPageAddress(std::string_view base, int bookId);

// Fetches the book page of currentBook->id and cuts out chapterTotal, name, author, narrator.
void fetchBookPage();

// The chapter total, name, author and narrator cut out of a book page already in code page 936;
// the id is left 0. A page without a field gives the empty text or 0 for it.
BookInfo readBookPage(std::string_view page);

// Number of chapter-list pages asked for: chapterTotal / 10 rounded half away from zero, + 1.
int chapterPageCount(int chapterTotal);

// Appends one row per chapter of list page `page` (ten to a page) of currentBook; returns how
// many.
int fetchChapterPage(int page);

}  // namespace zelbrin
