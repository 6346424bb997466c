/*
 * Builds the fake service's book catalogue from a JSON document. Each book either lists its
 * chapters, where a chapter may name a file whose bytes fix its size, or has them generated from
 * chapterCount, firstResId and namePattern. parseCatalogue turns any JSON error or unreadable
 * chapter file into nullopt. loadCatalogue resolves relative file names against the catalogue
 * file's own folder. Lookups scan books and chapters in order and return the first match.
 */
#include "catalogue.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zelbrin::fake_service {

namespace {

constexpr std::uint64_t kDefaultSize = 300 * 1024;

// Knob values that are not strings keep their JSON text, so 1000 becomes "1000" and true becomes
// "true". A missing or non-object "knobs" gives no knobs.
Knobs readKnobs(const nlohmann::json& owner) {
    Knobs knobs;
    if (!owner.contains("knobs") || !owner["knobs"].is_object()) return knobs;
    for (const auto& [name, value] : owner["knobs"].items())
        knobs[name] = value.is_string() ? value.get<std::string>() : value.dump();
    return knobs;
}

// "第{n}集" → "第7集".
std::string fillPattern(std::string pattern, int n) {
    // Only the first "{n}" is replaced, and a pattern without one gives every chapter the same
    // name.
    auto at = pattern.find("{n}");
    if (at != std::string::npos) pattern.replace(at, 3, std::to_string(n));
    return pattern;
}

struct UnreadableFile {};

std::shared_ptr<const std::vector<std::uint8_t>> readContent(const std::string& folder,
                                                             const std::string& name) {
    // A name starting with "/" is used as it stands; any other name is taken relative to the
    // folder.
    std::ifstream file(name.starts_with("/") ? name : folder + "/" + name, std::ios::binary);
    if (!file) throw UnreadableFile{};
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(file),
                                                             std::istreambuf_iterator<char>());
}

Book readBook(const nlohmann::json& entry, const std::string& folder) {
    Book book;
    book.id = entry.at("id").get<std::int64_t>();
    book.name = entry.value("name", "");
    book.author = entry.value("author", "");
    book.narrator = entry.value("narrator", "");
    book.knobs = readKnobs(entry);
    // The book's size, or 307200 bytes when it has none, is the default for every chapter that
    // gives no size of its own.
    auto size = entry.value("size", kDefaultSize);
    if (entry.contains("chapters")) {
        for (const auto& item : entry["chapters"]) {
            Chapter chapter;
            chapter.resId = item.at("resId").get<std::int64_t>();
            chapter.name = item.value("name", "");
            chapter.size = item.value("size", size);
            chapter.knobs = readKnobs(item);
            if (item.contains("file")) {
                chapter.content = readContent(folder, item["file"].get<std::string>());
                // The file's length overrides any size given in the entry.
                chapter.size = chapter.content->size();
            }
            book.chapters.push_back(std::move(chapter));
        }
    } else {
        int count = entry.value("chapterCount", 0);
        // Without firstResId, book 7 numbers its chapters from 7001, so chapter n gets 7000 + n.
        auto first = entry.value("firstResId", book.id * 1000 + 1);
        auto pattern = entry.value("namePattern", std::string("{n}"));
        for (int n = 1; n <= count; ++n)
            book.chapters.push_back({first + n - 1, fillPattern(pattern, n), size, {}});
    }
    // total may differ from the number of chapters actually listed.
    book.total = entry.value("total", static_cast<int>(book.chapters.size()));
    return book;
}

}  // namespace

Book testBook(std::int64_t id, std::string name, std::vector<Chapter> chapters) {
    Book book;
    book.id = id;
    book.name = std::move(name);
    book.author = "author";
    book.narrator = "narrator";
    book.total = static_cast<int>(chapters.size());
    book.chapters = std::move(chapters);
    return book;
}

// The returned pointer stays valid only while books is not changed.
const Book* Catalogue::findBook(std::int64_t id) const {
    for (const auto& book : books)
        if (book.id == id) return &book;
    return nullptr;
}

const Chapter* Catalogue::findChapter(std::int64_t bookId, std::int64_t resId) const {
    const Book* book = findBook(bookId);
    if (!book) return nullptr;
    for (const auto& chapter : book->chapters)
        if (chapter.resId == resId) return &chapter;
    return nullptr;
}

std::optional<Catalogue> parseCatalogue(const std::string& json, const std::string& folder) {
    try {
        auto document = nlohmann::json::parse(json);
        Catalogue catalogue;
        for (const auto& entry : document.at("books"))
            catalogue.books.push_back(readBook(entry, folder));
        return catalogue;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const UnreadableFile&) {
        return std::nullopt;
    }
}

std::optional<Catalogue> loadCatalogue(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // With no "/" in the path, relative chapter files are read from ".".
    const auto slash = path.find_last_of('/');
    return parseCatalogue(text.str(), slash == std::string::npos ? "." : path.substr(0, slash));
}

}  // namespace zelbrin::fake_service
