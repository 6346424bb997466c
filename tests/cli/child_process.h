// Runs a program to its end with its standard output and error caught, for the tests that
// drive zelbrin-cli as its users do. One file per platform implements it.
#pragma once

#include <string>
#include <vector>

namespace zelbrin::cli {

struct ProgramRun {
    int exitCode = -1;  // -1: it could not be started or did not end normally
    std::string out;    // the bytes it wrote, as written
    std::string err;
};

// `arguments` are UTF-8; `workFolder` is where the captured output is kept meanwhile.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workFolder);

}  // namespace zelbrin::cli
