// --list: the book and its chapters, as text or as JSON lines.
#pragma once

#include "cli/chapter_list.h"
#include "cli/output.h"

namespace zelbrin::cli {

// A header of four lines, then one line per chapter `from`..`to` (1-based, inclusive, within
// the book): number, resource id, name.
void printList(const Book& book, int from, int to, Output& out);

// One JSON object for the book, then one per chapter `from`..`to`, each on a line of its own;
// texts as \u escapes, so the lines are plain ASCII whatever the console's code page.
void printListJson(const Book& book, int from, int to, Output& out);

// The same for every chapter of the book.
inline void printList(const Book& book, Output& out) {
    printList(book, 1, static_cast<int>(book.chapters.size()), out);
}
inline void printListJson(const Book& book, Output& out) {
    printListJson(book, 1, static_cast<int>(book.chapters.size()), out);
}

}  // namespace zelbrin::cli
