/*
 * Reads, checks and writes a book's record, a JSON file in the book's folder that lists each
 * finished chapter's resId, name, file, served size, size on disk, etag and tag state.
 * readRecordText checks the type and range of every member and turns any flaw into a damaged
 * result instead of a partial record; recordText writes the record back, turning GBK names into
 * UTF-8. BookRecorder keeps the chapters in a map keyed by resId behind a mutex. agreeing reports
 * whether a planned chapter's file still matches its entry, and followRenamedFiles moves recorded
 * files back to their planned names. chapterSaved takes finished chapters from whichever thread
 * calls it and saves at most about once a second, and flush writes whatever is still pending.
 */
#include "cli/book_record.h"

#include <algorithm>
#include <condition_variable>  // std::chrono: <chrono> itself does not compile for GBK literals
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "download/free_name.h"
#include "download/part_file.h"
#include "download/paths.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// Members in the order written: the format and the book first, for a person reading it.
using json = nlohmann::ordered_json;

// A record is some hundred bytes a chapter; anything far larger is not one.
constexpr std::uintmax_t kMaxRecordBytes = 64 << 20;
// Rewriting the whole record after every chapter would cost a long book's size squared.
constexpr std::int64_t kSaveIntervalMs = 1000;

// Uses monotonic milliseconds, so changes to the wall clock do not affect the save interval; only
// the difference between two calls is used.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives -1 for a missing or unreadable file, which never equals a recorded fileSize, because
// chapterFrom only accepts fileSize >= size > 0.
std::int64_t sizeOnDisk(const Text& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(nativePath(path), error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

Text utf8(const Text& gbk) { return gbkToUtf8(gbk); }

// resId, name and file are converted from GBK so the JSON holds UTF-8; etag and lastModified are
// written exactly as the service sent them.
json chapterJson(const RecordedChapter& chapter) {
    json line = {{"number", chapter.number},   {"resId", utf8(chapter.resId)},
                 {"name", utf8(chapter.name)}, {"file", utf8(chapter.file)},
                 {"size", chapter.size},       {"fileSize", chapter.fileSize},
                 {"etag", chapter.etag},       {"lastModified", chapter.lastModified},
                 {"tagged", chapter.tagged}};
    return line;
}

// The member `name` of `object` as T, or nothing when it is missing or of another type.
template <class T>
std::optional<T> member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return std::nullopt;
    } else {
        // Every other T is read as an integer, so 3.5 or the string "3" is refused rather than
        // converted.
        if (!found->is_number_integer()) return std::nullopt;
    }
    return found->get<T>();
}

std::optional<RecordedChapter> chapterFrom(const json& line) {
    if (!line.is_object()) return std::nullopt;
    const auto number = member<std::int64_t>(line, "number");
    const auto resId = member<std::string>(line, "resId");
    const auto name = member<std::string>(line, "name");
    const auto file = member<std::string>(line, "file");
    const auto size = member<std::int64_t>(line, "size");
    const auto fileSize = member<std::int64_t>(line, "fileSize");
    const auto etag = member<std::string>(line, "etag");
    const auto lastModified = member<std::string>(line, "lastModified");
    const auto tagged = member<bool>(line, "tagged");
    // Every member must be present with the right type, and number must be positive and fit an
    // int. fileSize must be at least size: with size 1000, a fileSize of 1200 passes and 900
    // fails.
    if (!number || !resId || !name || !file || !size || !fileSize || !etag || !lastModified ||
        !tagged || *number < 1 || *number > INT32_MAX || *size <= 0 || *fileSize < *size ||
        resId->empty() || file->empty()) {
        return std::nullopt;
    }
    // The name is converted before the check, so separators are looked for in the name the run
    // will actually use.
    const Text fileName = utf8ToGbk(*file);
    // A file name, never a path: a record cannot point a run outside its folder.
    if (fileName.find_first_of("\\/:") != Text::npos || fileName == "." || fileName == "..")
        return std::nullopt;
    RecordedChapter chapter;
    chapter.number = static_cast<int>(*number);
    chapter.resId = utf8ToGbk(*resId);
    chapter.name = utf8ToGbk(*name);
    chapter.file = fileName;
    chapter.size = *size;
    chapter.fileSize = *fileSize;
    chapter.etag = *etag;
    chapter.lastModified = *lastModified;
    chapter.tagged = *tagged;
    return chapter;
}

// Only state and problem are set; the record stays default-constructed.
LoadedRecord damaged(Text problem) {
    LoadedRecord loaded;
    loaded.state = RecordState::damaged;
    loaded.problem = std::move(problem);
    return loaded;
}

}  // namespace

Text recordPath(const Text& folder) { return folder + "\\" + Text(kRecordName); }

Text recordText(const BookRecord& record) {
    json chapters = json::array();
    for (const RecordedChapter& chapter : record.chapters) chapters.push_back(chapterJson(chapter));
    const json document = {
        {"format", kRecordFormat},
        {"version", kRecordVersion},
        {"serviceBase", record.serviceBase},
        {"book", {{"id", record.bookId}, {"name", utf8(record.bookName)}}},
        {"options",
         {{"tags", record.tags}, {"playlist", record.playlist}, {"number", record.numbered}}},
        {"chapters", chapters}};
    // Indents one tab per level and keeps non-ASCII text as UTF-8 rather than escaping it. Invalid
    // UTF-8 is replaced instead of throwing, and a trailing newline ends the file.
    return document.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

LoadedRecord readRecordText(std::string_view utf8Text) {
    // With exceptions off, a parse error gives a discarded value instead of throwing.
    const json document = json::parse(utf8Text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return damaged("it is not JSON");
    // A missing or non-string format gives nullopt, which is unequal to the expected string, so it
    // is refused here too.
    if (member<std::string>(document, "format") != std::string(kRecordFormat))
        return damaged("it is not a book record of this program");
    const auto version = member<std::int64_t>(document, "version");
    // Any other version, older or newer, is refused; the message shows "?" when version is missing
    // or not an integer.
    if (!version || *version != kRecordVersion) {
        return damaged("its version " + (version ? std::to_string(*version) : Text("?")) +
                       " is not " + std::to_string(kRecordVersion));
    }
    const auto base = member<std::string>(document, "serviceBase");
    const auto book = document.find("book");
    const auto options = document.find("options");
    const auto chapters = document.find("chapters");
    // serviceBase is accepted only with an http or https prefix.
    const bool httpBase = base && (base->starts_with("http://") || base->starts_with("https://"));
    if (!httpBase || book == document.end() || !book->is_object() || options == document.end() ||
        !options->is_object() || chapters == document.end() || !chapters->is_array()) {
        return damaged("a part of it is missing");
    }
    const auto id = member<std::int64_t>(*book, "id");
    const auto name = member<std::string>(*book, "name");
    const auto tags = member<bool>(*options, "tags");
    const auto playlist = member<bool>(*options, "playlist");
    const auto numbered = member<bool>(*options, "number");
    if (!id || *id < 1 || *id > INT32_MAX || !name || !tags || !playlist || !numbered)
        return damaged("its book or options are unreadable");
    LoadedRecord loaded;
    loaded.state = RecordState::read;
    BookRecord& record = loaded.record;
    record.serviceBase = *base;
    record.bookId = static_cast<int>(*id);
    record.bookName = utf8ToGbk(*name);
    record.tags = *tags;
    record.playlist = *playlist;
    record.numbered = *numbered;
    // One unreadable chapter makes the whole record damaged rather than silently losing that
    // chapter.
    for (const json& line : *chapters) {
        auto chapter = chapterFrom(line);
        if (!chapter) return damaged("a chapter in it is unreadable");
        record.chapters.push_back(std::move(*chapter));
    }
    return loaded;
}

namespace {

// The file's bytes when it holds at most `limit` of them; "" otherwise or when unreadable.
Text readWhole(const std::filesystem::path& path, std::uintmax_t limit) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    // A file larger than limit cannot equal the expected text, so it is not read at all.
    if (error || bytes > limit) return {};
    std::ifstream in(path, std::ios::binary);
    Text text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return in.bad() ? Text() : text;
}

}  // namespace

// When the file does not exist, or exists() itself fails, the default LoadedRecord is returned
// rather than a damaged one.
LoadedRecord loadBookRecord(const Text& folder) {
    const auto path = nativePath(recordPath(folder));
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    const auto bytes = std::filesystem::file_size(path, error);
    if (error) return damaged("it cannot be read");
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (bytes > kMaxRecordBytes) return damaged("it is far too large");
    std::ifstream in(path, std::ios::binary);
    const Text text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return damaged("it cannot be read");
    return readRecordText(text);
}

bool saveBookRecord(const Text& folder, const BookRecord& record) {
    const Text path = recordPath(folder);
    const Text text = recordText(record);
    // A rerun that learnt nothing new leaves the record (and its time) as it was.
    if (readWhole(nativePath(path), text.size() + 1) == text) return true;
    // The new text goes to a .tmp sibling first and is then renamed over the record, so the record
    // is only replaced by a file that was fully written.
    const auto temporary = enginePath(path + ".tmp");
    if (!writeFileDurably(temporary, text)) return false;
    std::error_code error;
    std::filesystem::rename(temporary, enginePath(path), error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

namespace {

// Where the recorded chapter is: its planned file, or a "(n)" copy of it that an earlier run
// saved because another file held the planned name; "" when the record names neither.
Text recordedPath(const ChapterJob& job, const Text& recordedFile) {
    if (recordedFile == fileNameOf(job.savePath)) return job.savePath;
    for (const Text& copy : existingCopies(job.savePath))
        if (fileNameOf(copy) == recordedFile) return copy;
    return {};
}

}  // namespace

// Loaded chapters move into a map keyed by resId, and a later entry with the same resId replaces
// an earlier one. After this, record_ keeps only the book and its options.
BookRecorder::BookRecorder(Text folder, BookRecord record, bool writable)
    : folder_(std::move(folder)), writable_(writable), record_(std::move(record)) {
    for (RecordedChapter& chapter : record_.chapters)
        chapters_.insert_or_assign(chapter.resId, std::move(chapter));
    record_.chapters.clear();
}

// A recorded chapter counts only when its resId and name match the job, and its file is the
// planned one or a copy of it. It must also be tagged when needTagged is set, and its size on disk
// must equal the recorded fileSize.
std::optional<RecordedChapter> BookRecorder::agreeing(const ChapterJob& job,
                                                      bool needTagged) const {
    if (job.savePath.empty()) return std::nullopt;
    std::optional<RecordedChapter> found;
    {
        std::lock_guard lock(mutex_);
        const auto at = chapters_.find(job.resId);
        if (at == chapters_.end() || at->second.name != job.name) return std::nullopt;
        found = at->second;
    }
    const Text path = recordedPath(job, found->file);
    if (path.empty()) return std::nullopt;
    if (needTagged && !found->tagged) return std::nullopt;
    if (sizeOnDisk(path) != found->fileSize) return std::nullopt;
    return found;
}

// Moves a recorded file to the job's planned path when it is at neither the planned name nor a
// copy of it, still has its recorded size, and nothing occupies the target. Returns how many files
// moved; a read-only recorder moves none.
int BookRecorder::followRenamedFiles(const std::vector<ChapterJob>& jobs) {
    if (!writable_) return 0;
    int moved = 0;
    for (const ChapterJob& job : jobs) {
        if (job.savePath.empty()) continue;
        std::lock_guard lock(mutex_);
        const auto at = chapters_.find(job.resId);
        if (at == chapters_.end() || at->second.name != job.name) continue;
        RecordedChapter& chapter = at->second;
        if (!recordedPath(job, chapter.file).empty()) continue;  // where the plan looks for it
        const Text old = folder_ + "\\" + chapter.file;
        if (sizeOnDisk(old) != chapter.fileSize) continue;
        std::error_code error;
        // An existing target, or an error while checking for one, skips the move so that no file
        // is overwritten.
        if (std::filesystem::exists(enginePath(job.savePath), error) || error) continue;
        std::filesystem::rename(enginePath(old), enginePath(job.savePath), error);
        if (error) continue;
        chapter.file = fileNameOf(job.savePath);
        // The entry takes the job's number, which decides where saveLocked sorts it.
        chapter.number = job.number;
        dirty_ = true;
        ++moved;
    }
    return moved;
}

void BookRecorder::chapterSaved(const SavedChapter& saved) {
    RecordedChapter chapter;
    chapter.number = saved.job.number;
    chapter.resId = saved.job.resId;
    chapter.name = saved.job.name;
    chapter.file = fileNameOf(saved.job.savePath);
    chapter.size = saved.size;
    // fileSize is measured on disk now, so it is the same figure that agreeing later compares with
    // sizeOnDisk.
    chapter.fileSize = sizeOnDisk(saved.job.savePath);
    chapter.etag = saved.etag;
    chapter.lastModified = saved.lastModified;
    chapter.tagged = saved.tagged;
    // A size the disk does not confirm is nothing to vouch for; the next run checks the file.
    if (chapter.size <= 0 || chapter.fileSize < chapter.size) return;
    std::lock_guard lock(mutex_);
    // A file holds one chapter: an entry of another chapter for the same file is out of date.
    std::erase_if(chapters_, [&](const auto& old) { return old.second.file == chapter.file; });
    const Text resId = chapter.resId;
    // The key is copied first because chapter is moved in the same call.
    chapters_.insert_or_assign(resId, std::move(chapter));
    dirty_ = true;
    // Saves at most once per kSaveIntervalMs; changes made in between stay dirty until a later
    // chapter or flush writes them.
    if (nowMs() - lastSaveMs_ >= kSaveIntervalMs) saveLocked();
}

bool BookRecorder::flush() {
    std::lock_guard lock(mutex_);
    // Saves when something changed or when nothing has been saved yet, so the first flush always
    // writes or confirms the record.
    if (dirty_ || lastSaveMs_ == 0) saveLocked();
    return !failed_;
}

// The caller must hold mutex_. A read-only recorder reports success without writing, and leaves
// lastSaveMs_ and dirty_ unchanged.
bool BookRecorder::saveLocked() {
    if (!writable_) return true;
    lastSaveMs_ = nowMs();
    // The record is rebuilt from the book and options in record_ plus the map, then sorted by
    // number. stable_sort keeps the map's resId order among equal numbers, so unchanged content
    // gives identical text and saveBookRecord can skip the write.
    BookRecord record = record_;
    for (const auto& [resId, chapter] : chapters_) record.chapters.push_back(chapter);
    std::stable_sort(
        record.chapters.begin(), record.chapters.end(),
        [](const RecordedChapter& a, const RecordedChapter& b) { return a.number < b.number; });
    if (!saveBookRecord(folder_, record)) {
        // failed_ is never cleared, so flush still reports failure after a later save succeeds.
        failed_ = true;
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace zelbrin::cli
