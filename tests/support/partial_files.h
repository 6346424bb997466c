// What a stopped or failed task may leave: nothing under the final name, and a partial file
// only together with a journal that claims nothing but the right bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "download/resume_journal.h"
#include "fake_service.h"
#include "file_bytes.h"

namespace zelbrin::testing {

// The bytes the journal beside `finalPath` claims, checked against the service's file of
// `servedSize` bytes (omitted: the size the journal records, which is the served size unless the
// server lied about its length); -1 when there is no partial file. `finalPath` is an ASCII path.
inline std::int64_t expectHonestPart(const std::filesystem::path& finalPath, std::int64_t bookId,
                                     std::int64_t resId,
                                     std::optional<std::int64_t> servedSize = std::nullopt) {
    EXPECT_FALSE(std::filesystem::exists(finalPath)) << finalPath;
    const std::filesystem::path part = finalPath.string() + ".part";
    if (!std::filesystem::exists(part)) {
        EXPECT_FALSE(std::filesystem::exists(finalPath.string() + ".resume"));
        return -1;
    }
    const auto journal = loadJournal(finalPath.string());
    EXPECT_TRUE(journal.has_value()) << "a partial file without its journal: " << part;
    if (!journal) return -1;
    EXPECT_EQ(std::filesystem::file_size(part), static_cast<std::uintmax_t>(journal->size));
    const std::vector<std::uint8_t> bytes = readFile(part);
    const auto expected = fake_service::audioBytes(
        bookId, resId, static_cast<std::uint64_t>(servedSize.value_or(journal->size)));
    for (const auto& [start, end] : journal->ranges) {
        const auto held = static_cast<std::int64_t>(std::min(bytes.size(), expected.size()));
        if (end > held) {
            ADD_FAILURE() << "the journal claims bytes " << start << ".." << end << " beyond the "
                          << held << " the file can hold";
            continue;
        }
        EXPECT_TRUE(
            std::equal(bytes.begin() + start, bytes.begin() + end, expected.begin() + start))
            << "the journal claims bytes " << start << ".." << end << " the file does not hold";
    }
    return journal->covered();
}

}  // namespace zelbrin::testing
