// The resuming side of a transfer: a partial file left by a stopped or failed try is picked up
// under its lock, checked against its journal and against the server's answer, and only the
// missing ranges are fetched; the journal is kept up to date while bytes arrive.
#include <algorithm>
#include <climits>

#include "download/side_files.h"
#include "download/transfer_task.h"

namespace zelbrin {
namespace {

// What the first request asks for: a piece, as every later request does (pieceFor in
// connection_worker.cpp), so that no split ends its answer. A server that ignores ranges answers
// with the whole file all the same, and its size comes from the 206's Content-Range otherwise.
constexpr std::int64_t kFirstPiece = std::int64_t{1} << 20;

// A validator If-Range may carry: a strong ETag, else the date (RFC 9110, 13.1.5).
Text ifRangeValidator(const ResumeJournal& journal) {
    if (!journal.etag.empty() && !journal.etag.starts_with("W/")) return journal.etag;
    return journal.lastModified;
}

}  // namespace

PartFile::Open TransferTask::openLeftPart() {
    std::error_code error;
    const Text& path = param_.savePath;
    // A finished file under the name is the caller's question (event 18), not a resume.
    if (std::filesystem::exists(enginePath(path), error) ||
        !std::filesystem::exists(enginePath(path + Text(kPartSuffix)), error))
        return PartFile::Open::failed;
    const PartFile::Open opened = file_.open(enginePath(path + Text(kPartSuffix)));
    if (opened != PartFile::Open::opened) return opened;
    openPart_ = path;
    std::optional<ResumeJournal> journal = loadJournal(path);
    // Without a validator only the same address vouches for the same file.
    if (journal && journal->size == file_.size() && journal->covered() > 0 &&
        journal->covered() < journal->size &&
        (!ifRangeValidator(*journal).empty() || journal->url == param_.url)) {
        MutexLock lock(lock_);
        resume_ = std::move(journal);
    }
    return opened;
}

void TransferTask::addResumeRange(StreamRequest& request, std::int64_t& from) const {
    from = -1;
    if (!resume_ || resumeConfirmed_) {
        // A server that serves ranges answers this with 206 and the file's size in
        // Content-Range, which a wrong Content-Length then contradicts; one that does not
        // answers 200, as to a plain request.
        if (!withoutRange_) request.headers.push_back(rangeHeader(0, kFirstPiece));
        return;
    }
    std::int64_t start = 0;
    std::int64_t end = resume_->size;
    for (const auto& [writtenStart, writtenEnd] : resume_->ranges) {
        if (writtenStart > start) {
            end = writtenStart;
            break;
        }
        start = writtenEnd;
    }
    from = start;
    request.headers.push_back(rangeHeader(start, std::min(end, start + kFirstPiece)));
    // A changed file then comes whole with 200 instead of as a piece of the new one.
    const Text validator = ifRangeValidator(*resume_);
    if (!validator.empty()) request.headers.push_back("If-Range: " + validator);
}

bool TransferTask::resumeMatches(std::int64_t total, std::string_view etag,
                                 std::string_view lastModified) const {
    MutexLock lock(lock_);
    if (!resume_ || total != resume_->size) return false;
    // A server that ignores If-Range still sends its validator: a new one is a new file.
    if (!resume_->etag.empty()) return etag == resume_->etag;
    return resume_->lastModified.empty() || lastModified.empty() ||
           lastModified == resume_->lastModified;
}

bool TransferTask::confirmResume(std::int64_t askedEnd) {
    MutexLock lock(lock_);
    if (!resume_ || shouldEnd()) return false;
    firstAskedEnd_ = askedEnd;
    finalPath_ = param_.savePath;
    size_ = resume_->size;
    etag_ = resume_->etag;
    lastModified_ = resume_->lastModified;
    resumeConfirmed_ = true;
    fileRequested_ = true;
    wakeSupervisor();
    return true;
}

bool TransferTask::askWithoutRange() {
    MutexLock lock(lock_);
    if (withoutRange_) return false;
    withoutRange_ = true;
    return true;
}

bool TransferTask::askedWithoutRange() const {
    MutexLock lock(lock_);
    return withoutRange_;
}

void TransferTask::dropResume(std::string_view why) {
    {
        MutexLock lock(lock_);
        if (!resume_) return;
        resume_.reset();
    }
    control_->log("starting the chapter over: " + Text(why));
}

std::optional<DownloadOutcome> TransferTask::announceResumedFile() {
    std::int64_t size = 0;
    std::int64_t there = 0;
    {
        MutexLock lock(lock_);
        size = size_;
        there = resume_->covered();
    }
    journaledCovered_ = there;
    control_->raise(kEventSizeKnown, 0, clampToInt(size));
    // Progress counts what is on disk already, as one block written by the task itself.
    control_->raise(kEventWritten, 0, clampToInt(there));
    return std::nullopt;
}

bool TransferTask::saveJournalNow() {
    ResumeJournal journal;
    Text path;
    {
        MutexLock lock(lock_);
        if (!plan_ || !fileReady_) return false;
        journal.ranges = plan_->writtenRanges();
        journal.size = size_;
        journal.etag = etag_;
        journal.lastModified = lastModified_;
        path = finalPath_;
    }
    journal.url = param_.url;
    const std::int64_t covered = journal.covered();
    if (covered == journaledCovered_) return true;
    // Every range above was written before it was recorded: once the file is flushed, the
    // journal claims nothing the disk does not hold.
    if (!file_.flush() || !saveJournal(path, journal)) return false;
    journaledCovered_ = covered;
    return true;
}

void TransferTask::keepOrRemovePart(DownloadOutcome outcome) {
    if (outcome == DownloadOutcome::complete || !file_.isOpen()) return;
    bool ready = false;
    bool worthKeeping = false;
    Text path;
    {
        MutexLock lock(lock_);
        ready = fileReady_;
        worthKeeping = plan_ && plan_->covered() > 0 && !plan_->complete();
        path = finalPath_;
    }
    // A file left by an earlier try that this one never took over stays as it was.
    if (!ready) {
        file_.close();
        return;
    }
    // A size the server contradicted says the bytes may belong to another file.
    worthKeeping = worthKeeping && outcome != DownloadOutcome::lengthMismatch;
    if (worthKeeping && saveJournalNow()) {
        file_.close();
        return;
    }
    removeJournal(path);
    file_.close();
    std::error_code error;
    std::filesystem::remove(enginePath(path + Text(kPartSuffix)), error);
}

}  // namespace zelbrin
