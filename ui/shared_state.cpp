#include "ui/shared_state.h"

#include "ui/listed_books.h"
#include "ui/settings.h"

namespace zelbrin {

BookInfo* currentBook = nullptr;
Download* downloader = nullptr;
Text saveFolder;
int currentRow = 0;
std::atomic<int> chapterSize{0};
std::atomic<int> chapterDone{0};
std::atomic<int> chapterReceived{0};
Controls* controls = nullptr;
Text serviceBase{settings::kServiceBase};

namespace {
bool stateLive = false;
DownloaderOwner ownedDownloader{nullptr, nullptr};
}  // namespace

void initSharedState(DownloaderOwner engine) {
    currentBook = new BookInfo{};
    ownedDownloader = std::move(engine);
    downloader = ownedDownloader.get();
    stateLive = true;
}

void releaseSharedState() {
    if (!stateLive) {
        return;
    }
    stateLive = false;
    // The book first, then the engine (its destructor stops a running transfer), then the
    // folder. The order is free: the engine's callback touches only the chapter counters and
    // the controls, which outlive this release.
    delete currentBook;
    currentBook = nullptr;
    forgetListings();
    ownedDownloader.reset();
    downloader = nullptr;
    saveFolder.clear();
    saveFolder.shrink_to_fit();
}

}  // namespace zelbrin
