/*
 * Tracks a segmented download in two structures: segments, each owned by one worker or by none,
 * and a map of the byte ranges on disk. A worker gets a segment from assignWhole, resumeFrom or
 * takeWork, records its request with asked, calls claim before writing a block, which moves pos
 * forward, and calls markWritten once the block is stored. Splits take only unasked tails;
 * completion is judged from the written map alone.
 */
#include "download/range_plan.h"

#include <algorithm>
#include <iterator>

namespace zelbrin {

RangePlan::RangePlan(std::int64_t size, std::int64_t minPiece)
    : size_(size), floorPiece_(std::max<std::int64_t>(minPiece, 1)), minPiece_(floorPiece_) {}

// asked starts at 0, so the whole file counts as unasked and can be split at once.
void RangePlan::assignWhole(int worker) { segments_.push_back({0, 0, size_, worker, 0}); }

void RangePlan::resumeFrom(const std::vector<std::pair<std::int64_t, std::int64_t>>& written,
                           int worker) {
    // at follows the end of the covered bytes; each gap before a written range becomes an
    // ownerless segment. Example: size 100 with [10,20) and [50,60) written gives [0,10), [20,50)
    // and [60,100).
    std::int64_t at = 0;
    for (const auto& [start, end] : written) {
        markWritten(start, end - start);
        if (start > at) segments_.push_back({at, at, start, -1, at});
        at = std::max(at, end);
    }
    if (at < size_) segments_.push_back({at, at, size_, -1, at});
    if (!segments_.empty()) segments_.front().owner = worker;
}

std::vector<std::pair<std::int64_t, std::int64_t>> RangePlan::writtenRanges() const {
    return {written_.begin(), written_.end()};
}

Segment* RangePlan::find(int worker) {
    for (Segment& s : segments_)
        if (s.owner == worker) return &s;
    return nullptr;
}

const Segment* RangePlan::find(int worker) const {
    for (const Segment& s : segments_)
        if (s.owner == worker) return &s;
    return nullptr;
}

std::optional<Segment> RangePlan::segmentOf(int worker) const {
    const Segment* s = find(worker);
    if (!s) return std::nullopt;
    return *s;
}

std::vector<Segment> RangePlan::active() const {
    std::vector<Segment> running;
    for (const Segment& s : segments_)
        if (s.owner >= 0 && s.pos < s.end) running.push_back(s);
    return running;
}

bool RangePlan::takeOver(int worker, int owner) {
    Segment* s = find(owner);
    // Refused when worker already owns a segment, or owner has none or nothing left to claim.
    if (worker == owner || find(worker) || !s || s->pos >= s->end) return false;
    Segment rest{s->pos, s->pos, s->end, worker, s->pos};
    s->end = s->pos;
    s->asked = std::min(s->asked, s->end);
    segments_.push_back(rest);
    return true;
}

void RangePlan::asked(int worker, std::int64_t until) {
    if (Segment* s = find(worker)) s->asked = std::clamp(until, s->pos, s->end);
}

bool RangePlan::takeWork(int worker) {
    if (find(worker)) return true;
    for (Segment& s : segments_) {
        if (s.owner < 0 && s.pos < s.end) {
            s.owner = worker;
            return true;
        }
    }
    if (!splitting_) return false;
    Segment* largest = nullptr;
    for (Segment& s : segments_)
        if (s.owner >= 0 && (!largest || s.unasked() > largest->unasked())) largest = &s;
    // Two minimum pieces are needed so that the half taken is at least minPiece.
    if (!largest || largest->unasked() < 2 * minPiece_) return false;
    // Example: pos 100, asked 300, end 1000: unasked is 700, so middle is 650; the worker takes
    // [650,1000) and the owner keeps the bytes it asked for.
    std::int64_t middle = largest->end - largest->unasked() / 2;
    Segment upper{middle, middle, largest->end, worker, middle};
    largest->end = middle;
    segments_.push_back(upper);
    return true;
}

std::int64_t RangePlan::claim(int worker, std::int64_t offset, std::int64_t length) {
    Segment* s = find(worker);
    // Only a claim starting exactly at pos counts; any other offset gives 0.
    if (!s || offset != s->pos || length <= 0) return 0;
    std::int64_t allowed = std::min(length, s->end - s->pos);
    s->pos += allowed;
    return allowed;
}

void RangePlan::markWritten(std::int64_t offset, std::int64_t length) {
    if (length <= 0) return;
    std::int64_t start = offset;
    std::int64_t end = offset + length;
    auto it = written_.upper_bound(start);
    // The common case, a connection's next block right after its last one: the range it
    // extends grows in place, without a node of the map freed and another allocated per block.
    if (it != written_.begin()) {
        auto before = std::prev(it);
        if (before->second >= start && (it == written_.end() || it->first > end)) {
            before->second = std::max(before->second, end);
            return;
        }
    }
    if (it != written_.begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            it = written_.erase(before);
        }
    }
    // Example: with [0,10) and [20,30) stored, markWritten(8,14) takes start 0 from the first and
    // end 30 from the second, leaving one entry [0,30).
    while (it != written_.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = written_.erase(it);
    }
    written_[start] = end;
}

void RangePlan::release(int worker) {
    if (Segment* s = find(worker)) {
        s->owner = -1;
        s->asked = s->pos;  // nothing is on its way any more
    }
}

bool RangePlan::mergeBack(int worker) {
    // Splitting stays off even when no merge happens.
    splitting_ = false;
    Segment* s = find(worker);
    if (!s || s->pos != s->start) return false;
    for (Segment& below : segments_) {
        // The receiver must be running, have bytes left, and end exactly where this segment
        // starts.
        if (&below != s && below.owner >= 0 && below.end == s->start && below.pos < below.end) {
            below.end = s->end;
            // The emptied segment stays in the list with start equal to end and no owner, so
            // takeWork never picks it again.
            s->end = s->start;
            s->owner = -1;
            return true;
        }
    }
    return false;
}

std::int64_t RangePlan::unclaimed() const {
    std::int64_t total = 0;
    for (const Segment& s : segments_) total += s.end - s.pos;
    return total;
}

std::int64_t RangePlan::unasked() const {
    std::int64_t total = 0;
    for (const Segment& s : segments_) total += std::max<std::int64_t>(s.unasked(), 0);
    return total;
}

std::int64_t RangePlan::covered() const {
    std::int64_t total = 0;
    for (const auto& [start, end] : written_) total += end - start;
    return total;
}

}  // namespace zelbrin
