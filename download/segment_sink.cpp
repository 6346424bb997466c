#include "download/segment_sink.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "text/ascii_case.h"

namespace zelbrin {
namespace {

// A 429 or 503 may say how long to stay away (Retry-After, RFC 9110 10.2.3); it is honoured up
// to this, so that a server asking for an hour cannot hold the chapter that long.
constexpr auto kRetryAfterCap = std::chrono::seconds(5);

std::int64_t parseNumber(std::string_view text) {
    std::int64_t value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return -1;
    return value;
}

struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;  // -1 for "*"
};

// "bytes first-last/total" (RFC 9110, 14.4).
std::optional<ContentRange> parseContentRange(std::string_view text) {
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    std::size_t dash = text.find('-');
    std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    ContentRange range;
    range.first = parseNumber(text.substr(0, dash));
    range.last = parseNumber(text.substr(dash + 1, slash - dash - 1));
    std::string_view total = text.substr(slash + 1);
    range.total = total == "*" ? -1 : parseNumber(total);
    if (range.first < 0 || range.last < range.first || (total != "*" && range.total < 0))
        return std::nullopt;
    return range;
}

// A 206's Content-Length counts the bytes of its Content-Range (RFC 9110, 14.4): one that
// disagrees says the server is wrong about one of them.
bool lengthFits(std::string_view headers, const ContentRange& range) {
    const Text length = findHeader(headers, "Content-Length");
    return length.empty() || parseNumber(length) == range.last - range.first + 1;
}

bool retryableStatus(int status) { return status >= 500 || status == 408 || status == 429; }

// True when `path` ends in one of the "|"-separated extensions (".mp3|.zip|..."), any case.
bool hasExtensionOf(std::string_view path, std::string_view extensions) {
    const Text lowerPath = lowerAscii(path);
    const Text list = lowerAscii(extensions);
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = std::min(list.find('|', start), list.size());
        std::string_view extension(list.data() + start, end - start);
        if (!extension.empty() && lowerPath.ends_with(extension)) return true;
        start = end + 1;
    }
    return false;
}

// A web page where a binary file (an .mp3, say) was asked for is the server's error page sent
// with 200, as CDNs and busy servers do: saving it would pass a page off as the file.
bool errorPageFor(std::string_view headers, const TaskParam& param) {
    return lowerAscii(findHeader(headers, "Content-Type")).starts_with("text/html") &&
           hasExtensionOf(param.savePath, param.binaryExtensions);
}

}  // namespace

bool SegmentSink::onResponse(int status, std::string_view headers) {
    try {
        return handleResponse(status, headers);
    } catch (...) {
        task_.fail(DownloadOutcome::internalError);
        return false;
    }
}

bool SegmentSink::onBody(const std::uint8_t* data, std::size_t size) {
    try {
        return handleBody(data, size);
    } catch (...) {
        task_.fail(DownloadOutcome::internalError);
        return false;
    }
}

bool SegmentSink::handleResponse(int status, std::string_view headers) {
    status_ = status;
    // Every answer, not only the first: a retry is as likely to meet a CDN's error page.
    if ((status == 200 || status == 206) && errorPageFor(headers, task_.param())) {
        task_.log("the server sent a web page instead of the file");
        task_.fail(DownloadOutcome::httpStatus);
        return false;
    }
    if (probing_ && resumeAt_ >= 0) return acceptResumeAnswer(status, headers);
    if (probing_) return acceptFirstAnswer(status, headers);
    std::int64_t size = task_.fileSize();
    if (status == 206) {
        auto range = parseContentRange(findHeader(headers, "Content-Range"));
        // The server now tells another size than its first answer did, or a length that is
        // not its range's: the size the file was made for cannot be trusted, so neither could
        // a file "complete" at it.
        if (range &&
            ((range->total != -1 && range->total != size) || !lengthFits(headers, *range))) {
            task_.fail(DownloadOutcome::lengthMismatch);
            return false;
        }
        if (!ranged_ || !range || range->first != next_ || range->last >= size)
            return distrustRanges("a wrong Content-Range");
        offset_ = range->first;
        answerEnd_ = range->last + 1;
        return true;
    }
    if (status == 200) {
        // Without a length, as with another one, nothing says this body is the file the
        // first answer announced.
        if (parseNumber(findHeader(headers, "Content-Length")) != size) {
            task_.fail(DownloadOutcome::lengthMismatch);
            return false;
        }
        // The whole file from its first byte: usable, byte i at offset i, by skipping
        // what is below this range.
        if (ranged_ && !distrustRanges("a whole file for a range")) return false;
        offset_ = 0;
        answerEnd_ = size;
        return true;
    }
    return statusProblem(status, headers);
}

bool SegmentSink::handleBody(const std::uint8_t* data, std::size_t size) {
    task_.countReceived(static_cast<std::int64_t>(size));
    if (offset_ < next_) {  // below this range: not ours to write (nothing is gathered yet)
        std::size_t skip = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(size), next_ - offset_));
        offset_ += static_cast<std::int64_t>(skip);
        data += skip;
        size -= skip;
    }
    if (task_.cutShort(id_)) {
        flush();
        return false;
    }
    const std::size_t blockSize = static_cast<std::size_t>(std::max(task_.param().readSize, 1));
    if (pending_.empty() && size >= blockSize) {
        const std::size_t whole = size - size % blockSize;
        if (!writeReceive(data, whole)) return false;
        data += whole;
        size -= whole;
    }
    while (size > 0) {
        if (pending_.capacity() < blockSize) pending_.reserve(blockSize);
        const std::size_t take = std::min(size, blockSize - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() == blockSize && !flush()) return false;
    }
    return true;
}

bool SegmentSink::flush() {
    if (pending_.empty()) return true;
    const bool whole = writeReceive(pending_.data(), pending_.size());
    pending_.clear();
    return whole;
}

bool SegmentSink::acceptFirstAnswer(int status, std::string_view headers) {
    // The first piece is not satisfiable only for a file without a byte.
    if (status == 416 && !task_.askedWithoutRange()) {
        task_.fail(DownloadOutcome::lengthMismatch, 0);
        return false;
    }
    if (status != 200 && status != 206) return statusProblem(status, headers);
    const Text lengthText = findHeader(headers, "Content-Length");
    std::int64_t length = lengthText.empty() ? -1 : parseNumber(lengthText);
    std::int64_t answerEnd = length;
    if (status == 206) {
        // The answer to the first piece, or a server's 206 to a plain request: the file from
        // its first byte (whole or in part), its size the one Content-Range tells.
        auto range = parseContentRange(findHeader(headers, "Content-Range"));
        if (!range || range->first != 0 || range->total <= 0 || range->last >= range->total) {
            // Ranges this server garbles are no use: the file comes in one plain answer.
            if (task_.askWithoutRange()) {
                task_.log("asking without a range: the server sent a wrong Content-Range");
                retryable_ = true;
                return false;
            }
            task_.fail(DownloadOutcome::lengthMismatch);
            return false;
        }
        if (length >= 0 && !lengthFits(headers, *range)) {
            task_.fail(DownloadOutcome::lengthMismatch);
            return false;
        }
        if (length >= 0) length = range->total;
        answerEnd = range->last + 1;
    }
    if (length <= 0) {
        task_.fail(DownloadOutcome::lengthMismatch, length < 0 ? -1 : 0);
        return false;
    }
    if (length > INT_MAX) {  // the events carry sizes as 32-bit numbers
        task_.fail(DownloadOutcome::notSupported);
        return false;
    }
    const bool rangesRefused =
        findHeader(headers, "Accept-Ranges") == "none" || task_.askedWithoutRange();
    if (!task_.decidePath(id_, length)) return false;
    task_.sizeKnown(length, rangesRefused, findHeader(headers, "ETag"),
                    findHeader(headers, "Last-Modified"), status == 206 ? answerEnd : 0);
    if (!task_.waitForFile()) return false;
    offset_ = 0;
    answerEnd_ = answerEnd;
    return true;
}

bool SegmentSink::acceptResumeAnswer(int status, std::string_view headers) {
    if (status == 206) {
        auto range = parseContentRange(findHeader(headers, "Content-Range"));
        if (range && range->first == resumeAt_ && range->total > 0 && range->last < range->total &&
            lengthFits(headers, *range) &&
            task_.resumeMatches(range->total, findHeader(headers, "ETag"),
                                findHeader(headers, "Last-Modified"))) {
            if (!task_.confirmResume(range->last + 1) || !task_.waitForFile()) return false;
            offset_ = range->first;
            next_ = range->first;
            answerEnd_ = range->last + 1;
            return true;
        }
        task_.dropResume("the server now serves another file");
        retryable_ = true;  // ask again, for the whole file
        return false;
    }
    if (status == 200) {
        // If-Range did its work: the file changed, and this is the new one from byte 0.
        task_.dropResume("the file changed on the server");
        return acceptFirstAnswer(status, headers);
    }
    if (status == 416) {
        task_.dropResume("the server has no such range any more");
        retryable_ = true;
        return false;
    }
    return statusProblem(status, headers);
}

bool SegmentSink::statusProblem(int status, std::string_view headers) {
    if (retryableStatus(status)) {
        retryable_ = true;
        // Only the delay-seconds form; a date would need the server's clock to agree.
        std::int64_t seconds = parseNumber(findHeader(headers, "Retry-After"));
        if (seconds > 0)
            retryAfter_ =
                std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds), kRetryAfterCap);
    } else {
        task_.fail(DownloadOutcome::httpStatus);
    }
    return false;
}

bool SegmentSink::distrustRanges(std::string_view why) {
    merged_ = task_.mergeBack(id_);
    task_.log(Text("one stream from now on: the server sent ") + Text(why));
    return !merged_ && status_ == 200;
}

bool SegmentSink::writeReceive(const std::uint8_t* data, std::size_t size) {
    const std::int64_t allowed = task_.claim(id_, offset_, static_cast<std::int64_t>(size));
    if (allowed <= 0) return false;  // the range ends here (or was handed on)
    const std::int64_t blockSize = std::max(task_.param().readSize, 1);
    for (std::int64_t done = 0; done < allowed; done += blockSize) {
        const std::int64_t block = std::min(blockSize, allowed - done);
        if (!task_.writeAt(offset_ + done, data + done, static_cast<std::size_t>(block))) {
            // What went to disk before the failure still counts.
            task_.written(id_, offset_, done, blockSize);
            task_.fail(DownloadOutcome::fileError);
            return false;
        }
    }
    task_.written(id_, offset_, allowed, blockSize);
    wroteAny_ = true;
    offset_ += allowed;
    next_ = offset_;
    if (!throttle(allowed)) return false;
    return allowed == static_cast<std::int64_t>(size);
}

bool SegmentSink::throttle(std::int64_t bytes) {
    if (task_.param().rateLimit <= 0) return true;
    double share =
        static_cast<double>(task_.param().rateLimit) / std::max(1, task_.runningWorkers());
    auto now = std::chrono::steady_clock::now();
    nextSlot_ = std::max(nextSlot_, now) +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(bytes) / share));
    return task_.pauseFor(std::chrono::duration_cast<std::chrono::milliseconds>(nextSlot_ - now));
}

}  // namespace zelbrin
