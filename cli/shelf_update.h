// --update: the book folders a shelf holds, found by their book records.
#pragma once

#include <vector>

#include "cli/book_record.h"
#include "text/text.h"

namespace zelbrin::cli {

struct ShelfBook {
    Text folder;  // a program path
    BookRecord record;
};

struct Shelf {
    bool folderFound = false;
    std::vector<ShelfBook> books;  // in the order of their folders' names
    std::vector<Text> damaged;     // one line each: a record that cannot be read, and why
};

// The books recorded in `folder` itself and in each folder directly inside it. Folders deeper
// down are not searched: a shelf is a folder of book folders.
Shelf findShelf(const Text& folder);

}  // namespace zelbrin::cli
