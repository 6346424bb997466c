/*
 * Gathers the book folders of a shelf: the given folder and each folder directly inside it, kept
 * only if it holds a book record. findShelf lists the subfolders and turns each name into a
 * program path with childPath. It then sorts those paths and hands each folder to addIfRecorded,
 * which puts a readable record in books and an unreadable one in damaged.
 */
#include "cli/shelf_update.h"

#include <algorithm>
#include <filesystem>

#include "cli/display.h"
#include "download/paths.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// The program path of `entry` inside the program path `parent`; "" for a name code page 936
// cannot write (no folder this program made has one).
Text childPath(const Text& parent, const std::filesystem::directory_entry& entry) {
    const auto name = entry.path().filename().u8string();
    const Text path = parent + "\\" + utf8ToGbk(reinterpret_cast<const char*>(name.c_str()));
    // Converting the name to code page 936 and back must give the same native path; when it does
    // not, the name cannot be written and the folder is skipped.
    return nativePath(path) == entry.path() ? path : Text();
}

void addIfRecorded(const Text& folder, Shelf& shelf) {
    LoadedRecord loaded = loadBookRecord(folder);
    if (loaded.state == RecordState::read) {
        shelf.books.push_back({folder, std::move(loaded.record)});
    } else if (loaded.state == RecordState::damaged) {
        shelf.damaged.push_back(shownPath(recordPath(folder)) + ": " + loaded.problem);
    }
}

}  // namespace

Shelf findShelf(const Text& folder) {
    Shelf shelf;
    // A missing folder leaves folderFound false, so the caller can tell it apart from a folder
    // that holds no books.
    if (!folderExists(folder)) return shelf;
    shelf.folderFound = true;
    addIfRecorded(folder, shelf);
    std::vector<Text> children;
    std::error_code error;
    // An error while listing silently ends the listing; the subfolders found before it are still
    // searched.
    for (std::filesystem::directory_iterator it(nativePath(folder), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored)) continue;
        if (Text child = childPath(folder, *it); !child.empty()) children.push_back(child);
    }
    // The listing's order is unspecified; sorting the paths puts the books in folder-name order.
    std::sort(children.begin(), children.end());
    for (const Text& child : children) addIfRecorded(child, shelf);
    return shelf;
}

}  // namespace zelbrin::cli
