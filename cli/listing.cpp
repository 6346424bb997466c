#include "cli/listing.h"

#include <nlohmann/json.hpp>
#include <string>

#include "text/charset.h"

namespace zelbrin::cli {
namespace {

void emit(const nlohmann::json& line, Output& out) {
    out.write(line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace

void printList(const Book& book, int from, int to, Output& out) {
    const BookInfo& info = book.info;
    out.write("book " + std::to_string(info.id) + ": " + info.name + "\n" +
              "author: " + info.author + "\n" + "narrator: " + info.narrator + "\n" +
              "chapters: " + std::to_string(info.chapterTotal) + " declared, " +
              std::to_string(book.chapters.size()) + " listed\n");
    const std::size_t width = std::to_string(book.chapters.size()).size();
    for (std::size_t k = static_cast<std::size_t>(from - 1); k < static_cast<std::size_t>(to);
         ++k) {
        const Text number = std::to_string(k + 1);
        out.write(Text(width - number.size(), ' ') + number + "  " + book.chapters[k].resId + "  " +
                  book.chapters[k].name + "\n");
    }
}

void printListJson(const Book& book, int from, int to, Output& out) {
    const BookInfo& info = book.info;
    emit({{"type", "book"},
          {"id", info.id},
          {"name", gbkToUtf8(info.name)},
          {"author", gbkToUtf8(info.author)},
          {"narrator", gbkToUtf8(info.narrator)},
          {"declaredChapters", info.chapterTotal},
          {"listedChapters", book.chapters.size()}},
         out);
    for (std::size_t k = static_cast<std::size_t>(from - 1); k < static_cast<std::size_t>(to);
         ++k) {
        nlohmann::json line = {{"type", "chapter"},
                               {"number", k + 1},
                               {"resId", gbkToUtf8(book.chapters[k].resId)},
                               {"name", gbkToUtf8(book.chapters[k].name)}};
        if (book.chapters[k].name.empty()) line["unnamed"] = true;  // no readable name listed
        emit(line, out);
    }
}

}  // namespace zelbrin::cli
