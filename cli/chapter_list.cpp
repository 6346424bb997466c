#include "cli/chapter_list.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "catalogue/catalogue.h"
#include "cli/service_requests.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

std::vector<ChapterEntry> fetchPage(std::string_view base, int id, int page,
                                    const CookieJar& cookies) {
    // POST, as the window asks
    return readChapterPage(
        bytesToText(askService(chapterPageAddress(base, id, page), kMethodPost, cookies).body));
}

// Joins on every way out, so no thread outlives the pages it writes to.
class Workers {
public:
    ~Workers() {
        for (auto& thread : threads_) thread.join();
    }
    void start(auto work) {
        try {
            threads_.emplace_back(std::move(work));
        } catch (const std::system_error&) {
            // Fewer workers only make the list slower; the caller's own thread still works.
        }
    }

private:
    std::vector<std::thread> threads_;
};

}  // namespace

std::vector<ChapterEntry> fetchChapterPages(std::string_view base, int id, int pageCount,
                                            const CookieJar& cookies) {
    // The window's walk, several pages at a time: the first page that adds no row ends the
    // list, whatever the total announced. Pages already on their way past it are dropped, and
    // no page is claimed beyond it, so an inflated total costs at most a few extra requests.
    std::mutex mutex;
    std::map<int, std::vector<ChapterEntry>> pages;
    int firstEmpty = pageCount;
    std::atomic<int> nextPage{0};
    auto claim = [&] {
        const int page = nextPage++;
        std::lock_guard lock(mutex);
        return page < firstEmpty ? page : -1;
    };
    auto work = [&] {
        for (int page = claim(); page >= 0; page = claim()) {
            std::vector<ChapterEntry> entries = fetchPage(base, id, page, cookies);
            std::lock_guard lock(mutex);
            if (entries.empty()) firstEmpty = std::min(firstEmpty, page);
            pages[page] = std::move(entries);
        }
    };
    {
        Workers workers;
        for (int k = 1; k < std::min(pageCount, kMaxPagesInFlight); ++k) workers.start(work);
        work();
    }
    std::vector<ChapterEntry> chapters;
    for (auto& [page, entries] : pages) {
        if (page >= firstEmpty) break;
        chapters.insert(chapters.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));
    }
    return chapters;
}

BookPage fetchBookPage(std::string_view base, int id, const CookieJar& cookies) {
    BookPage page;
    page.address = bookPageAddress(base, id);
    const ServiceAnswer answer = askService(page.address, kMethodPost, cookies);  // as the window
    page.status = answer.status;
    page.failure = answer.failure;
    page.certificateRefused = answer.certificateRefused;
    page.proxy = answer.proxy;
    page.info = readBookPage(utf8ToGbk(bytesToText(answer.body)));
    page.info.id = id;
    return page;
}

}  // namespace zelbrin::cli
