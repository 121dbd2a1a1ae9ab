#pragma once

// The program as a user runs it: arguments and environment in, standard output, standard error and
// the exit status out.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ProgramRun {

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `program` in `directory` with `settings` ("NAME=value" sets, "NAME" removes); output goes
// through files so that neither stream can block the other.
inline Outcome execute(const std::string& program, const std::vector<std::string>& arguments,
    const std::string& directory, const std::vector<std::string>& settings)
{
    const std::filesystem::path outPath = std::filesystem::path(directory) / ".out";
    const std::filesystem::path errPath = std::filesystem::path(directory) / ".err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0 || !freopen(outPath.c_str(), "w", stdout)
            || !freopen(errPath.c_str(), "w", stderr))
            _exit(126);
        for (const std::string& setting : settings) {
            const size_t equals = setting.find('=');
            if (equals == std::string::npos)
                unsetenv(setting.c_str());
            else
                setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    return outcome;
}

} // namespace ProgramRun
