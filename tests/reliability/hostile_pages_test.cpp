// Chapter pages from a careless or hostile service, through the window's lookup and through
// zelbrin-cli --list: no crash, no hang, a bounded number of requests, and every good row kept.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>

#include "catalogue/catalogue.h"
#include "cli/chapter_list.h"
#include "cli/run.h"
#include "download/download.h"
#include "fake_service.h"
#include "request_log.h"
#include "tests/support/test_folder.h"
#include "text/charset.h"
#include "ui/headless_controls.h"
#include "ui/shared_state.h"

namespace zelbrin {
namespace {

namespace fake = fake_service;

struct HostileBook {
    const char* what;
    std::int64_t id;
    fake::Knobs knobs;
    int total;                 // announced
    Text secondName;           // what the spoilt second row is listed as
    int listPagesByTheWindow;  // chapter pages the window asks for
};

const HostileBook kBooks[] = {
    // Written out, the name would nest 200 000 levels: it reads as the empty text.
    {"a name nested 200 000 deep", 71, {{"listHostile", "deepName"}}, 3, "", 1},
    {"a lone surrogate", 72, {{"listHostile", "loneSurrogate"}}, 3, "?two", 1},
    {"a raw tab", 73, {{"listHostile", "rawTab"}}, 3, "two\t", 1},
    {"a member 1e400", 74, {{"listHostile", "hugeNumber"}}, 3, "two", 1},
    {"2 000 000 000 chapters announced", 75, {}, 2000000000, "two", 2},
};

// Books whose list matches their total: zelbrin-cli asks for the same pages as ever.
constexpr struct {
    std::int64_t id;
    int total;
    int pages;
} kHonestBooks[] = {{80000, 0, 1}, {80010, 10, 2}, {80015, 15, 3}, {80025, 25, 4}, {80079, 79, 9}};

fake::Catalogue testBooks() {
    fake::Catalogue catalogue;
    for (const HostileBook& row : kBooks) {
        fake::Book b{row.id, "book", "a", "n", row.total, {}, row.knobs};
        b.chapters = {{1, "one", 1000, {}}, {2, "two", 1000, {}}, {3, "three", 1000, {}}};
        catalogue.books.push_back(b);
    }
    for (const auto& row : kHonestBooks) {
        fake::Book b{row.id, "book", "a", "n", row.total, {}, {}};
        for (int k = 1; k <= row.total; ++k) b.chapters.push_back({k, "c", 1000, {}});
        catalogue.books.push_back(b);
    }
    return catalogue;
}

class HostilePages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service_.start(0)); }

    int listPageRequests(std::int64_t id) const {
        int requests = 0;
        for (int page = 0; page < 64; ++page)
            requests += service_.requestCount("/ajax/book/" + std::to_string(id) + "/" +
                                              std::to_string(page) + "/10");
        return requests;
    }

    fake::FakeService service_{testBooks()};
};

TEST_F(HostilePages, TheWindowListsEveryGoodRowAndStops) {
    for (const HostileBook& book : kBooks) {
        SCOPED_TRACE(book.what);
        HeadlessControls window;
        initSharedState(makeDownloader());
        controls = &window;
        serviceBase = service_.baseUrl();
        window.setEditText(std::to_string(book.id));
        lookupBook();
        controls = nullptr;
        releaseSharedState();

        ASSERT_EQ(window.rowCount(), 3);
        EXPECT_EQ(window.cellText(0, 1), "one");
        EXPECT_EQ(window.cellText(1, 1), book.secondName);
        EXPECT_EQ(window.cellText(2, 1), "three");
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(window.cellText(row, 0), std::to_string(row + 1));
            EXPECT_EQ(window.cellText(row, 2), "待下载");
        }
        EXPECT_EQ(listPageRequests(book.id), book.listPagesByTheWindow);
    }
}

// The list tells what was announced and what came, so a short list does not pass unnoticed.
TEST_F(HostilePages, ZelbrinCliListsEveryGoodRowWithBoundedRequests) {
    for (const HostileBook& book : kBooks) {
        SCOPED_TRACE(book.what);
        cli::TextOutput out;
        cli::TextOutput err;
        const std::atomic<bool> stop{false};
        const int status =
            cli::runCli({std::to_string(book.id), "--list", "--service-base", service_.baseUrl()},
                        out, err, stop);
        EXPECT_EQ(status, 0) << err.text();
        const Text text = out.text();
        EXPECT_NE(text.find("chapters: " + std::to_string(book.total) + " declared, 3 listed\n"),
                  Text::npos)
            << text;
        EXPECT_NE(text.find("1  one\n"), Text::npos) << text;
        EXPECT_NE(text.find("2  " + book.secondName + "\n"), Text::npos) << text;
        EXPECT_NE(text.find("3  three\n"), Text::npos) << text;
        // Pages on their way when the empty one comes back are the only extra requests.
        EXPECT_LE(listPageRequests(book.id), book.listPagesByTheWindow + cli::kMaxPagesInFlight);
    }
}

TEST_F(HostilePages, ZelbrinCliAsksForTheSamePagesWhenTheListMatchesItsTotal) {
    const std::string log = testFilePath("hostile_pages_requests");
    ASSERT_TRUE(service_.logRequestsTo(log));
    for (const auto& book : kHonestBooks) {
        SCOPED_TRACE(book.id);
        cli::TextOutput out;
        cli::TextOutput err;
        const std::atomic<bool> stop{false};
        // An empty book ends with "not found"; only its requests matter here.
        cli::runCli({std::to_string(book.id), "--list", "--service-base", service_.baseUrl()}, out,
                    err, stop);
    }
    service_.stop();  // every answer logged
    const auto logged = fake::loggedRequests(log, "/ajax/book/");
    const std::multiset<std::string> requests(logged.begin(), logged.end());
    std::multiset<std::string> expected;
    for (const auto& book : kHonestBooks) {
        for (int page = 0; page < book.pages; ++page) {
            expected.insert("POST /ajax/book/" + std::to_string(book.id) + "/" +
                            std::to_string(page) + "/10");
        }
    }
    EXPECT_EQ(requests, expected);
    std::remove(log.c_str());
}

}  // namespace
}  // namespace zelbrin
