// The book page apart from the window: its address and what it holds. The window reads it into
// `currentBook`; zelbrin-cli asks for it with the user's cookies and looks at the status too.
#pragma once

#include "text/text.h"
#include "ui/shared_state.h"

namespace zelbrin {

// The address of book `bookId`'s page under `serviceBase`. Ask for it with POST.
Text bookPageAddress(int bookId);

// Cuts chapterTotal, name, author and narrator out of a book page as the service sent it
// (UTF-8 bytes); a field whose markers are missing becomes empty, the total 0.
void readBookPage(const Bytes& body, BookInfo& book);

}  // namespace zelbrin
