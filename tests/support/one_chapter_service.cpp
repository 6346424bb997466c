/*
 * Builds a fake service per test that serves one book holding one chapter of the given size, plus
 * an optional scratch folder. SetUp creates the service, so audioUrl is only usable after it;
 * audioPath needs only the constructor's fields. TearDown stops the service and, if a folder was
 * made, removes it.
 */
#include "one_chapter_service.h"

#include <thread>
#include <utility>

namespace zelbrin::testing {

namespace fs = std::filesystem;

OneChapterService::OneChapterService(std::int64_t book, std::int64_t chapter, std::uint64_t size,
                                     std::string folderPrefix)
    : book_(book), chapter_(chapter), size_(size), folderPrefix_(std::move(folderPrefix)) {}

void OneChapterService::SetUp() {
    fake_service::Catalogue catalogue;
    fake_service::Book book;
    book.id = book_;
    book.name = "book";
    book.chapters.push_back({chapter_, "chapter", size_, {}});
    book.total = 1;
    catalogue.books.push_back(book);
    service_ = std::make_unique<fake_service::FakeService>(catalogue);
    ASSERT_TRUE(service_->start());
    if (folderPrefix_.empty()) return;
    // The steady clock count and the test name keep folders of repeated runs and of different
    // tests apart.
    dir_ = fs::temp_directory_path() /
           (folderPrefix_ +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
}

void OneChapterService::TearDown() {
    service_->stop();
    if (dir_.empty()) return;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code error;
    fs::remove_all(dir_, error);
}

std::string OneChapterService::audioUrl(const std::string& query) const {
    return service_->baseUrl() + audioPath() + "?" + query;
}

std::string OneChapterService::audioPath() const {
    return "/audio/" + std::to_string(book_) + "/" + std::to_string(chapter_) + ".mp3";
}

}  // namespace zelbrin::testing
