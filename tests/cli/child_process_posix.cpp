/*
 * Runs a program to its end on POSIX, with its standard output and error sent to the files
 * "stdout" and "stderr" in workFolder and read back once it has ended. The program is started with
 * posix_spawn, then waited on with waitpid. exitCode is set only when the program exits normally,
 * and both files are read even when it does not.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "child_process.h"

extern char** environ;

namespace zelbrin::cli {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workFolder) {
    // Files, not pipes: nothing to drain while waiting, so no deadlock on a chatty program.
    const std::string outPath = workFolder + "/stdout";
    const std::string errPath = workFolder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    ProgramRun run;
    pid_t pid = 0;
    // The program is named by path, not looked up in PATH, and gets the test process's
    // environment; argv[0] is the path itself.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    // If the program is killed by a signal or waitpid fails, exitCode stays -1, but whatever the
    // program wrote is still returned.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = readWhole(outPath);
    run.err = readWhole(errPath);
    return run;
}

}  // namespace zelbrin::cli
