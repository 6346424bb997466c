// The headers nearly every test program parses: GoogleTest and the standard library's common
// parts. They are compiled once per build into a precompiled header that each test program
// reuses (see cmake/ZelbrinTesting.cmake), which halves the compile time of a test file.
// Each test file still includes what it uses; this list only makes that cheaper.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text/chrono.h"
