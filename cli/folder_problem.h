// Why a folder cannot be made, in words the person can act on.
#pragma once

#include "text/text.h"

namespace zelbrin::cli {

// Why the folder at the program path `folder` cannot be made: "a file is in the way at X", or
// the system's own reason ("Permission denied"). "" when it can be made after all.
Text folderProblem(const Text& folder);

}  // namespace zelbrin::cli
