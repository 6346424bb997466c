// The endpoints the catalogue and download tests rely on, checked through fetchUrl.
#include "fake_service.h"

#include <gtest/gtest.h>

#include <condition_variable>  // std::chrono (see transfer_task.h)
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "net/fetch.h"
#include "request_log.h"
#include "tests/support/test_folder.h"

namespace zelbrin {
namespace {

// This file is compiled with GBK literals; the service speaks UTF-8, so its texts are u8.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }
// Copies the fetched bytes one by one into a string, with no change of encoding.
std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Overlapping matches count, because each search restarts one character past the last hit. For
// example, "aaa" holds "aa" twice.
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each test gets its own service, loaded from books.json and started on port 0. A failed ASSERT in
// SetUp ends the test before its body runs.
class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto catalogue = fake_service::loadCatalogue(ZELBRIN_TEST_DATA_DIR "/books.json");
        ASSERT_TRUE(catalogue);
        service_ = std::make_unique<fake_service::FakeService>(std::move(*catalogue));
        ASSERT_TRUE(service_->start(0));
    }
    void TearDown() override { service_->stop(); }

    // The options are taken by reference so a caller can read status and responseHeaders after the
    // call.
    std::string get(const std::string& path, FetchOptions& options) {
        return asString(fetchUrl(service_->baseUrl() + path, options));
    }
    // The options are local here, so callers of post see only the body and never the status.
    std::string post(const std::string& path) {
        FetchOptions options;
        options.method = kMethodPost;
        return get(path, options);
    }

    std::unique_ptr<fake_service::FakeService> service_;
};

TEST_F(FakeServiceTest, BookPageHoldsEachMarkerOnce) {
    // bookPage fills totalCount with the book's total minus its withheld chapters, which is 25
    // here.
    std::string page = post("/book/30025");
    const std::string markers[] = {
        "var totalCount='25',page=0,pageSize",
        utf8(u8"<h1 class=\"nowrap\">凡人修仙传<i class=\"d-status\""),
        utf8(u8"</span><a class=\"author\">忘语</a></li>"),
        utf8(u8"class=\"g-user\">牛大宝</a>"),
    };
    for (const auto& marker : markers) {
        SCOPED_TRACE(marker);
        EXPECT_EQ(occurrences(page, marker), 1);
    }
    // An unknown id gets a complete page with no book script, so a parser sees a missing book and
    // not a cut-off page.
    std::string unknown = post("/book/999");
    EXPECT_EQ(occurrences(unknown, "var totalCount='"), 0);
    EXPECT_NE(unknown.find("</html>"), std::string::npos);
}

TEST_F(FakeServiceTest, ChapterPagesHoldTenWithReferencedNames) {
    static const struct {
        const char* path;
        std::size_t count;
    } cases[] = {{"/ajax/book/30025/0/10", 10},
                 {"/ajax/book/30025/2/10", 5},
                 {"/ajax/book/30025/3/10", 0},
                 {"/ajax/book/40003/0/10", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto json = nlohmann::json::parse(post(c.path));
        EXPECT_EQ(json["status"], "success");
        EXPECT_EQ(json["data"]["data"].size(), c.count);
    }
    // This is the second request for this path, because the loop above asked for it once already.
    auto page = nlohmann::json::parse(post("/ajax/book/40003/0/10"))["data"]["data"];
    EXPECT_EQ(page[0]["resId"], 4000301);
    // resName carries each non-ASCII character as a hex reference per UTF-16 unit, not as raw
    // UTF-8.
    EXPECT_EQ(page[0]["resName"], "&#x7b2c;&#x4e00;&#x7ae0; &#x79d1;&#x5b66;&#x8fb9;&#x754c;");
    // A character beyond the BMP is a surrogate pair of two references.
    EXPECT_NE(page[2]["resName"].get<std::string>().find("&#xd83c;&#xdfb1;"), std::string::npos);
    // route counts requests by path, so the loop's request and this one make 2.
    EXPECT_EQ(service_->requestCount("/ajax/book/40003/0/10"), 2);
}

TEST_F(FakeServiceTest, LookupGivesTheAudioAddress) {
    FetchOptions options;
    auto json = nlohmann::json::parse(get("/ajax/path/4/30025/3002501", options));
    // The address is built from the service's own base, so it follows the port the service took.
    EXPECT_EQ(json["data"], service_->baseUrl() + "/audio/30025/3002501.mp3");
    FetchOptions knob;
    // For this chapter the lookup still answers with JSON, but that JSON has no "data" member.
    EXPECT_FALSE(nlohmann::json::parse(get("/ajax/path/4/70002/7000201", knob)).contains("data"));
}

TEST_F(FakeServiceTest, AudioBytesRangesAndStats) {
    const std::string path = "/audio/30025/3002501.mp3";
    // The generated bytes depend on the book, the chapter and the size, so another chapter gives
    // different bytes. audioByte picks a single byte from that same sequence.
    auto whole = fake_service::audioBytes(30025, 3002501, 307200);
    ASSERT_EQ(whole.size(), 307200u);
    EXPECT_NE(whole, fake_service::audioBytes(30025, 3002502, 307200));
    EXPECT_EQ(fake_service::audioByte(30025, 3002501, 307200, 12345), whole[12345]);

    FetchOptions full;
    // A request with no Range gets the whole file with a 200 and its full Content-Length.
    EXPECT_EQ(fetchUrl(service_->baseUrl() + path, full), whole);
    EXPECT_NE(full.responseHeaders.find("Content-Length: 307200"), std::string::npos);

    // Both ranged requests share one request object, so they go out on one connection.
    HttpRequest connection;  // both ranges on one kept-alive connection
    static const struct {
        const char* range;
        std::uint64_t first, count;
        const char* contentRange;
    } cases[] = {{"bytes=100-199", 100, 100, "Content-Range: bytes 100-199/307200"},
                 {"bytes=307000-", 307000, 200, "Content-Range: bytes 307000-307199/307200"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        FetchOptions options;
        options.requestObject = &connection;
        options.headers = std::string("Range: ") + c.range;
        Bytes body = fetchUrl(service_->baseUrl() + path, options);
        EXPECT_EQ(options.status, 206);
        EXPECT_NE(options.responseHeaders.find(c.contentRange), std::string::npos);
        EXPECT_EQ(body, fake_service::audioBytes(30025, 3002501, 307200, c.first, c.count));
    }
    // Only ranged answers add to the range count, so the plain GET above adds nothing.
    EXPECT_EQ(service_->rangeCount(path), 2);
    FetchOptions stats;
    auto json = nlohmann::json::parse(get("/stats", stats));
    // The stats count one full request and two ranged ones.
    EXPECT_EQ(json["requests"][path], 3);
    EXPECT_EQ(json["ranges"][path], 2);
}

TEST_F(FakeServiceTest, FaultKnobs) {
    const std::string path = "/audio/50001/5000101.mp3";
    FetchOptions fault;
    get(path + "?fault=503&retryAfter=2", fault);
    EXPECT_EQ(fault.status, 503);
    EXPECT_NE(fault.responseHeaders.find("Retry-After: 2"), std::string::npos);

    FetchOptions redirected;
    // Each hop redirects with redirects lowered by one, and at 0 the parameter is dropped: 3, 2, 1
    // and then the plain file. That makes 4 requests, and with the fault request the path count
    // reaches 5.
    EXPECT_EQ(get(path + "?redirects=3", redirected).size(), 409600u);
    EXPECT_EQ(service_->requestCount(path), 5);

    // Closed after 1000 bytes the first time only.
    FetchOptions broken, whole;
    // closeMode=once breaks only the first request for this exact target. The headers go out and
    // the connection closes at byte 1000, which the test expects to show as an empty body with
    // status 0.
    EXPECT_EQ(get(path + "?closeAfter=1000&closeMode=once", broken), "");
    EXPECT_EQ(broken.status, 0);
    // The same target was seen once already, so closeAfter is dropped and the whole file arrives.
    EXPECT_EQ(get(path + "?closeAfter=1000&closeMode=once", whole).size(), 409600u);
}

// Benchmarks count the connections a client used and hold back some of them by number.
TEST_F(FakeServiceTest, ConnectionsAreCountedNumberedAndLogged) {
    const std::string log = testFilePath("fake_service_requests");
    // Logging has to be turned on before the requests it should record.
    ASSERT_TRUE(service_->logRequestsTo(log));
    const std::string path = "/audio/30025/3002501.mp3";
    // The second connection is a straggler: 96 KB at 64 KB/s after a 64 KB burst.
    const std::string knobs = "?size=98304&stragglerEvery=2&stragglerIndex=0&stragglerRate=65536";
    // Clients pool connections their own way (WinHTTP across request objects too): the service
    // closing after each "Connection: close" answer is what makes the next one new.
    HttpRequest kept;
    // Connection 1 has an odd number, so it is not a straggler and it serves both answers
    // unthrottled.
    for (const char* header : {"", "Connection: close"}) {  // one connection, twice
        FetchOptions options;
        options.requestObject = &kept;
        options.headers = header;
        EXPECT_EQ(get(path + knobs, options).size(), 98304u);
    }
    // A fresh connection gets number 2, and 2 % 2 == stragglerIndex, so it is throttled.
    FetchOptions fresh;
    fresh.headers = "Connection: close";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchUrl(service_->baseUrl() + path + knobs, fresh),
              fake_service::audioBytes(30025, 3002501, 98304));
    // At 65536 B/s the bucket starts with a 64 KB burst. The remaining 32 KB then take about 500
    // ms, so 350 ms leaves margin.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));

    EXPECT_EQ(service_->requestCount(path), 3);
    // A path is counted once for each connection that first asks for it: here connections 1 and 2.
    EXPECT_EQ(service_->connectionCount(path), 2);
    FetchOptions stats;
    auto json = nlohmann::json::parse(get("/stats", stats));
    EXPECT_EQ(json["connections"][path], 2);
    // The /stats request arrives on a third accepted connection.
    EXPECT_EQ(json["accepted"], 3);

    service_->stop();  // every answered request is in the log once the service has stopped
    // In the order the requests began: /stats went out as soon as the third answer had arrived,
    // so it may be logged before that answer's line.
    std::vector<int> connections;
    for (const auto& request : fake_service::readRequestLog(log)) {
        EXPECT_LE(request.began, request.ended);
        EXPECT_EQ(request.method, "GET");
        connections.push_back(request.connection);
    }
    // The third connection, number 3, carries /stats.
    EXPECT_EQ(connections, (std::vector<int>{1, 1, 2, 3}));
    std::remove(log.c_str());
}

// A serialized book: its withheld chapters join the list and the total as /grow releases them.
TEST(FakeServiceGrowth, WithheldChaptersJoinTheListWhenTheBookGrows) {
    // Of 12 chapters, 4 are withheld, so 8 are listed at first.
    auto catalogue = fake_service::parseCatalogue(
        R"({"books":[{"id":5,"name":"n","author":"a","narrator":"r","chapterCount":12,)"
        R"("knobs":{"withheld":"4"}}]})");
    ASSERT_TRUE(catalogue);
    fake_service::FakeService service(std::move(*catalogue));
    ASSERT_TRUE(service.start(0));
    auto ask = [&](const std::string& path, int method) {
        FetchOptions options;
        options.method = method;
        return asString(fetchUrl(service.baseUrl() + path, options));
    };
    // Two pages of 10 rows cover all 12 chapters.
    auto listed = [&] {
        return nlohmann::json::parse(ask("/ajax/book/5/0/10", 1))["data"]["data"].size() +
               nlohmann::json::parse(ask("/ajax/book/5/1/10", 1))["data"]["data"].size();
    };
    static const struct {
        const char* grow;  // "" : none
        std::size_t listed;
    } steps[] = {{"", 8}, {"/grow/5", 9}, {"/grow/5?by=2", 11}, {"/grow/5?by=9", 12}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.grow);
        if (*step.grow) {
            EXPECT_EQ(ask(step.grow, 0), "{\"listed\":" + std::to_string(step.listed) + "}");
        }
        EXPECT_EQ(listed(), step.listed);
        // The book page's totalCount has to follow the listed count after each growth step.
        EXPECT_EQ(
            occurrences(ask("/book/5", 1), "var totalCount='" + std::to_string(step.listed) + "'"),
            1);
    }
    FetchOptions options;
    fetchUrl(service.baseUrl() + "/grow/6", options);
    // route answers 404 for a grow on a book the catalogue lacks.
    EXPECT_EQ(options.status, 404);
    // Growing a book whose chapters are all listed is expected to leave the count at 12.
    EXPECT_EQ(service.growBook(5, 1), 12u);
}

}  // namespace
}  // namespace zelbrin
