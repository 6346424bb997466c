/*
 * Fetches one chapter-list page of the current book with POST and reads its JSON entries. Each
 * entry becomes a list row holding its id, its name and a pending status, and the count returned
 * lets lookupBook stop at an empty page.
 */
#include "catalogue/catalogue.h"
#include "catalogue/chapter_page.h"
#include "net/fetch.h"
#include "text/text.h"
#include "ui/controls.h"
#include "ui/shared_state.h"

namespace zelbrin {

int fetchChapterPage(int page) {
    FetchOptions options;
    options.method = kMethodPost;
    const Text pageText = bytesToText(fetchUrl(chapterPageAddress(currentBook->id, page), options));
    const std::vector<ChapterEntry> entries = readChapterPage(pageText);
    for (const ChapterEntry& entry : entries) {
        const int row = controls->addRow(entry.resId);
        controls->setCell(row, 1, entry.name);
        controls->setCell(row, 2, "待下载");
    }
    return static_cast<int>(entries.size());
}

}  // namespace zelbrin
