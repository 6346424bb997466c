// One answer on one connection of a transfer, read as it arrives: every answer is checked
// before a byte of it is written (its status, its type, its length against the file's, its
// Content-Range against the range asked for), and its bytes are written at their own offsets
// in blocks. A server that ignores or garbles ranges turns the transfer into one stream. It
// reaches the transfer only through TransferTask's connection side.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "download/transfer_task.h"
#include "net/http_stream.h"

namespace zelbrin {

class SegmentSink : public StreamSink {
public:
    SegmentSink(TransferTask& task, int id, bool probing, bool ranged, std::int64_t next,
                std::int64_t resumeAt = -1)
        : task_(task),
          id_(id),
          probing_(probing),
          ranged_(ranged),
          next_(next),
          resumeAt_(resumeAt) {}

    // The HTTP client calls these from inside its C code (libcurl's callbacks): an exception
    // (a throwing event callback, bad_alloc) must end here, not unwind through it.
    bool onResponse(int status, std::string_view headers) override;
    bool onBody(const std::uint8_t* data, std::size_t size) override;

    // Writes what is gathered; after the answer ends, whichever way it ended (its bytes are the
    // file's all the same).
    bool flush();

    int status() const { return status_; }
    bool retryable() const { return retryable_; }
    bool merged() const { return merged_; }
    bool answeredWhole() const { return answerEnd_ > 0 && offset_ >= answerEnd_; }
    bool wroteAny() const { return wroteAny_; }
    std::chrono::milliseconds retryAfter() const { return retryAfter_; }

private:
    bool handleResponse(int status, std::string_view headers);
    // Bytes are written in blocks of `readSize`: a receive the HTTP library hands over in
    // pieces (libcurl: at most 16 KB at a time; a paced server: a few KB) is gathered first, so
    // that each block costs one claim, one write, one record and one event. Whole blocks of a
    // receive go straight to the file.
    bool handleBody(const std::uint8_t* data, std::size_t size);
    bool acceptFirstAnswer(int status, std::string_view headers);
    // The answer to the first missing range of a partial file an earlier try left.
    bool acceptResumeAnswer(int status, std::string_view headers);
    bool statusProblem(int status, std::string_view headers);
    // True when this answer may still be used as a whole-file stream.
    bool distrustRanges(std::string_view why);
    bool writeReceive(const std::uint8_t* data, std::size_t size);
    // Keeps this connection to its even share of the rate limit.
    bool throttle(std::int64_t bytes);

    TransferTask& task_;
    int id_;
    bool probing_;
    bool ranged_;
    std::int64_t next_;        // the next byte of this range to write
    std::int64_t resumeAt_;    // the first missing byte asked for when resuming; -1 otherwise
    std::int64_t offset_ = 0;  // file offset of the answer's next byte to write
    std::vector<std::uint8_t> pending_;  // gathered from offset_ on, less than a block
    std::int64_t answerEnd_ = 0;
    int status_ = 0;
    bool retryable_ = false;
    bool merged_ = false;
    bool wroteAny_ = false;
    std::chrono::milliseconds retryAfter_{0};
    std::chrono::steady_clock::time_point nextSlot_{};
};

}  // namespace zelbrin
