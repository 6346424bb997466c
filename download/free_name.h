// The engine's answer to a name that is taken: the same name with a copy number before its
// extension, «画皮.mp3» → «画皮(1).mp3», counting on from a number the name already carries.
#pragma once

#include <vector>

#include "text/text.h"

namespace zelbrin {

// The program-path form of `path` with "(1)", "(2)", ... before its extension: the first such
// name no file has yet.
Text firstFreeName(const Text& path);

// The names firstFreeName passes over for `path`, in order: the copies that exist already.
std::vector<Text> existingCopies(const Text& path);

}  // namespace zelbrin
