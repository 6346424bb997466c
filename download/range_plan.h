// Who fetches which bytes of a file, and which bytes are on disk. Splitting follows the
// dynamic scheme of segmented downloaders: a connection that runs out of work takes over the
// upper half of the largest range still in progress, so the tail of a file never waits on one
// slow connection. A connection asks for its range a piece at a time, and a split takes only
// bytes nobody has asked for yet: an answer under way is never cut short by a split, so its
// kept-alive connection carries the owner's next piece. Bytes are claimed before they are
// written, so no byte is ever written by two connections. Not thread-safe: the transfer guards
// it with its lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zelbrin {

struct Segment {
    std::int64_t start = 0;
    std::int64_t pos = 0;  // next byte to claim; [start, pos) is claimed
    std::int64_t end = 0;  // exclusive
    int owner = -1;        // worker id; -1: nobody fetches it
    // The end of what the owner has asked for: [pos, asked) is on its way, [asked, end) may
    // still go to another connection. At most `end`; below `pos` once the answer got there.
    std::int64_t asked = 0;

    // Bytes nobody has asked for yet: what a split may take.
    std::int64_t unasked() const { return end - std::max(pos, asked); }
};

class RangePlan {
public:
    RangePlan(std::int64_t size, std::int64_t minPiece);

    // The whole file to `worker`; the first connection starts this way.
    void assignWhole(int worker);
    // Starts from bytes already on disk: `written` ([start, end), sorted, apart) is recorded and
    // every gap becomes a range nobody fetches yet, the first of them `worker`'s.
    void resumeFrom(const std::vector<std::pair<std::int64_t, std::int64_t>>& written, int worker);
    // The bytes on disk as [start, end) ranges, sorted, apart.
    std::vector<std::pair<std::int64_t, std::int64_t>> writtenRanges() const;
    // Next work for a worker without a segment: an abandoned range first, else (while
    // splitting is allowed) the upper half of the largest part of a range in progress that its
    // owner has not asked for yet. False: none.
    bool takeWork(int worker);
    std::optional<Segment> segmentOf(int worker) const;
    // The segments being fetched that still have bytes to claim.
    std::vector<Segment> active() const;
    // Every segment, for a look without a copy (the idle workers' watch of the running ones).
    const std::vector<Segment>& segments() const { return segments_; }
    // Bytes nobody has claimed yet: what more connections could still share.
    std::int64_t unclaimed() const;
    // Bytes nobody has asked for yet: what the connections' next pieces will share.
    std::int64_t unasked() const;
    // `worker`, which has no segment, takes over what `owner` has not claimed yet: the owner's
    // range ends where it stands, so its next claim gets 0 (its answer, asked or not, is cut
    // short: only for a connection far slower than a new one). False when nothing is left.
    bool takeOver(int worker, int owner);
    // `worker` asks for its range up to `until` (exclusive; kept within the range): those bytes
    // stay its own whatever another connection splits.
    void asked(int worker, std::int64_t until);

    // Claims up to `length` bytes at `offset` for `worker`, which must be its next byte.
    // Returns how many it may write: fewer at the end of its range, 0 when it has none.
    std::int64_t claim(int worker, std::int64_t offset, std::int64_t length);
    // Records bytes that are now on disk.
    void markWritten(std::int64_t offset, std::int64_t length);

    // The worker stops fetching; what it had not claimed yet is left for others.
    void release(int worker);
    // The server cannot be trusted with ranges: no more splitting, and an untouched range goes
    // back to the running range just below it. True when it did; else the range stays the
    // worker's, to be fetched from a whole-file answer.
    bool mergeBack(int worker);
    void stopSplitting() { splitting_ = false; }
    // The smallest half a split may take (at least the constructor's).
    void setMinPiece(std::int64_t minPiece) { minPiece_ = std::max(minPiece, floorPiece_); }
    bool splitting() const { return splitting_; }

    std::int64_t covered() const;
    bool complete() const { return covered() == size_; }

private:
    Segment* find(int worker);
    const Segment* find(int worker) const;

    std::int64_t size_;
    std::int64_t floorPiece_;
    std::int64_t minPiece_;
    bool splitting_ = true;
    std::vector<Segment> segments_;
    std::map<std::int64_t, std::int64_t> written_;  // start -> end, disjoint and not touching
};

}  // namespace zelbrin
