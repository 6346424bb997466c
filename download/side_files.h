// The names the engine makes beside a chapter's file while it is being fetched: the partial
// file, the journal of what the partial file holds, and the journal's temporary name. A chapter
// name is kept short enough that each of them, and a "(n)" the engine may add, still fits.
#pragma once

#include <string_view>

namespace zelbrin {

inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kJournalSuffix = ".resume";
inline constexpr std::string_view kJournalTempSuffix = ".resume.tmp";
// The longest side suffix plus room for a "(nnn)" of a new name.
inline constexpr int kSideNameReserve = static_cast<int>(kJournalTempSuffix.size()) + 5;

}  // namespace zelbrin
