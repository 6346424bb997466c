// The book record: a small JSON file in each book folder that says which chapters a run saved
// there, so that the next run trusts a chapter whose file still agrees with it without asking
// the service again, and --update knows the book and how it was fetched.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/book_download.h"
#include "text/text.h"

namespace zelbrin::cli {

inline constexpr std::string_view kRecordName = "zelbrin-book.json";
inline constexpr std::string_view kRecordFormat = "zelbrin-book-record";
inline constexpr int kRecordVersion = 1;

struct RecordedChapter {
    int number = 0;  // 1-based position in the book when it was saved
    Text resId;
    Text name;                  // as the service listed it
    Text file;                  // the file's name in the book folder
    std::int64_t size = 0;      // as the service served it
    std::int64_t fileSize = 0;  // on disk: larger than `size` when tagged
    Text etag;                  // as served, "" when none
    Text lastModified;
    bool tagged = false;
};

struct BookRecord {
    Text serviceBase;
    int bookId = 0;
    Text bookName;
    // How the book was fetched, for --update.
    bool tags = false;
    bool playlist = false;
    bool numbered = false;
    std::vector<RecordedChapter> chapters;  // in book order
};

// The record as written: UTF-8 JSON, indented, chapters in book order.
Text recordText(const BookRecord& record);

enum class RecordState { read, absent, damaged };

struct LoadedRecord {
    RecordState state = RecordState::absent;
    BookRecord record;
    Text problem;  // for damaged: what is wrong, one line
};

LoadedRecord readRecordText(std::string_view utf8);
// The record in the book folder `folder` (a program path).
LoadedRecord loadBookRecord(const Text& folder);
Text recordPath(const Text& folder);

// Replaces the folder's record with `record` (a temporary file renamed over the old one, so a
// crash leaves the old record or the new, never half of one); false on failure.
bool saveBookRecord(const Text& folder, const BookRecord& record);

// A book's record during a run: which planned chapters it already vouches for, and the chapters
// saved since, written to the folder as they come (at most once a second, and at the end).
// Thread-safe.
class BookRecorder {
public:
    // `writable` false: the folder's record belongs to something else and is left as it is.
    BookRecorder(Text folder, BookRecord record, bool writable);

    // The recorded chapter `job` is, when its file is there as the record says: the same
    // chapter under the same name in the same file of the recorded size, tagged when
    // `needTagged`.
    std::optional<RecordedChapter> agreeing(const ChapterJob& job, bool needTagged) const;

    // Moves each recorded chapter of `jobs` whose file agrees with the record, but under another
    // name than this run plans for it, to the planned name: a numbered book grown past 9, 99 or
    // 999 chapters writes wider numbers, and the file on disk is still the chapter, so renaming
    // it asks nothing of the service. A planned name another file holds is left alone, as is
    // the folder of a record that is not this run's. Returns how many files moved.
    int followRenamedFiles(const std::vector<ChapterJob>& jobs);

    void chapterSaved(const SavedChapter& saved);
    // Writes what is not written yet; false when a write failed.
    bool flush();

private:
    bool saveLocked();

    const Text folder_;
    const bool writable_;
    mutable std::mutex mutex_;
    BookRecord record_;                         // guarded by mutex_; its chapters are in chapters_
    std::map<Text, RecordedChapter> chapters_;  // by resId; guarded by mutex_
    bool dirty_ = false;
    std::int64_t lastSaveMs_ = 0;
    bool failed_ = false;
};

}  // namespace zelbrin::cli
