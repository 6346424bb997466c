// streamGet keeps its connection between the requests of one StreamSession, on whichever backend
// this build has (libcurl natively, WinHTTP in the Windows build under Wine), directly and
// through a proxy. The fake service numbers every connection it accepts, so the count is taken
// from the server's side of the wire.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_service.h"
#include "net/http_stream.h"

namespace zelbrin {
namespace {

// Collects the answer; cancels in onResponse when asked to.
class Collect : public StreamSink {
public:
    explicit Collect(bool cancelAtResponse = false) : cancelAtResponse_(cancelAtResponse) {}
    bool onResponse(int, std::string_view) override { return !cancelAtResponse_; }
    bool onBody(const std::uint8_t* data, std::size_t size) override {
        body.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string body;

private:
    bool cancelAtResponse_;
};

class StreamSessionTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }
    void restart() {
        service_.reset();
        service_ = std::make_unique<fake_service::FakeService>();
        ASSERT_TRUE(service_->start(0));
    }

    // Every connection the service has accepted so far (read in process, over none).
    int accepted() const {
        std::string stats = service_->statsJson();
        std::size_t at = stats.find("\"accepted\":");
        return at == std::string::npos ? -1 : std::stoi(stats.substr(at + 11));
    }

    StreamRequest request(bool viaProxy, int round) const {
        StreamRequest r;
        // Through the proxy a name only the proxy knows: Wine's WinHTTP goes straight to a
        // loopback address whatever the proxy.
        r.url = (viaProxy ? Text("http://books.example") : service_->baseUrl()) +
                "/echo?round=" + std::to_string(round);
        r.headers = {"Range: bytes=0-"};
        if (viaProxy) r.proxy = "127.0.0.1:" + std::to_string(service_->port());
        return r;
    }

    // The first line of the echoed request: the target as the server got it.
    static std::string requestLine(const Collect& sink) {
        return sink.body.substr(0, sink.body.find("\r\n"));
    }

    std::unique_ptr<fake_service::FakeService> service_;
};

// Without a session each request may take a new connection: libcurl's own handle closes its
// connection, and on Windows WinHTTP's pool belongs to the session handle. Wine pools
// connections for the whole process, so under Wine only the session's side shows here.
TEST_F(StreamSessionTest, RequestsOfOneSessionShareOneConnection) {
    struct Case {
        const char* name;
        bool viaProxy;
        int connections;  // for three requests in a row
    };
    const Case cases[] = {
        {"direct", false, 1},
        {"through a proxy", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A service of its own for each case: on another port, so that no client reuses a
        // connection an earlier case left open.
        restart();
        int before = accepted();
        StreamSession session;
        for (int round = 0; round < 3; ++round) {
            Collect sink;
            StreamCancel cancel;
            StreamResult result = streamGet(request(c.viaProxy, round), sink, cancel, &session);
            ASSERT_EQ(result.error, StreamError::none) << round;
            EXPECT_EQ(result.status, 200);
            // Absolute form through the proxy, origin form directly.
            EXPECT_EQ(requestLine(sink).find("GET http://") == 0, c.viaProxy) << requestLine(sink);
            EXPECT_NE(requestLine(sink).find("round=" + std::to_string(round)), std::string::npos);
        }
        EXPECT_EQ(accepted() - before, c.connections);
    }
}

// A session outlives what happens to one of its requests, and follows a change of proxy rather
// than sending the next request over what it kept.
TEST_F(StreamSessionTest, SessionServesOnAfterACancelAndAChangeOfProxy) {
    StreamSession session;
    struct Step {
        const char* name;
        bool viaProxy;
        bool cancel;
        StreamError error;
    };
    const Step steps[] = {
        {"direct", false, false, StreamError::none},
        {"cancelled at the answer", false, true, StreamError::cancelled},
        {"direct after the cancel", false, false, StreamError::none},
        {"through the proxy", true, false, StreamError::none},
        {"direct again", false, false, StreamError::none},
    };
    int round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Collect sink(step.cancel);
        StreamCancel cancel;
        StreamResult result = streamGet(request(step.viaProxy, round), sink, cancel, &session);
        EXPECT_EQ(result.error, step.error);
        if (step.error == StreamError::none) {
            EXPECT_EQ(requestLine(sink).find("GET http://") == 0, step.viaProxy)
                << requestLine(sink);
            EXPECT_NE(requestLine(sink).find("round=" + std::to_string(round)), std::string::npos);
        }
        ++round;
    }
}

// An audio server's cookie stays with that answer: a transfer sends the cookies it is given and
// no others, on either backend (WinHTTP would keep and replay them on its own).
TEST_F(StreamSessionTest, AnswersLeaveNoCookieBehind) {
    StreamSession session;
    StreamRequest setter;
    setter.url = service_->baseUrl() + "/set-cookie?line=Set-Cookie:%20kept=1;%20path=/";
    Collect first;
    StreamCancel cancel;
    ASSERT_EQ(streamGet(setter, first, cancel, &session).error, StreamError::none);

    Collect echoed;
    ASSERT_EQ(streamGet(request(false, 1), echoed, cancel, &session).error, StreamError::none);
    EXPECT_EQ(echoed.body.find("kept=1"), std::string::npos) << echoed.body;
}

}  // namespace
}  // namespace zelbrin
