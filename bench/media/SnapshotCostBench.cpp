#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What a user pays for one input from start to finish: the processor time of the program's
// `--snapshot --config empty.toml --feed-file F` (start, fonts, the feed, drawing and PNG), for 4 KB of
// plain text beside the slow inputs of tests/media/slow-inputs. An input that makes a tall screen pays
// for drawing it; the aim is no input above about twice the plain text. Each iteration's time is the
// child's user and system time, so other work on the machine does not count.

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path directory = [] {
        fs::path path = fs::temp_directory_path() / ("halcyrune-snapshot-bench-" + std::to_string(getpid()));
        fs::create_directories(path);
        std::ofstream(path / "empty.toml").flush();
        return path;
    }();
    return directory;
}

double childSeconds(const fs::path& input)
{
    const std::string program = HALCYRUNE_EXECUTABLE;
    const std::string output = (scratch() / "out.png").string();
    const std::string config = (scratch() / "empty.toml").string();
    const std::string feed = input.string();
    std::vector<char*> arguments {const_cast<char*>(program.c_str()), const_cast<char*>("--snapshot"),
        const_cast<char*>(output.c_str()), const_cast<char*>("--config"), const_cast<char*>(config.c_str()),
        const_cast<char*>("--feed-file"), const_cast<char*>(feed.c_str()), nullptr};

    std::vector<std::string> settings;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).substr(0, 16) != "FONTCONFIG_FILE=")
            settings.emplace_back(*entry);
    if (fs::exists(HALCYRUNE_TEST_FONTCONFIG_FILE))
        settings.push_back(std::string("FONTCONFIG_FILE=") + HALCYRUNE_TEST_FONTCONFIG_FILE);
    std::vector<char*> environment;
    for (std::string& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void snapshotOf(benchmark::State& state, const fs::path& input)
{
    for (auto _ : state) {
        const double seconds = childSeconds(input);
        if (seconds < 0) {
            state.SkipWithError("the snapshot did not finish");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

int registerSnapshots()
{
    std::string plain;
    for (int line = 0; plain.size() < 4096; ++line)
        plain += "line " + std::to_string(line) + " of plain text, as a program prints it\r\n";
    plain.resize(4096);
    const fs::path plainFile = scratch() / "plain-text-4k.bin";
    std::ofstream(plainFile, std::ios::binary).write(plain.data(), std::streamsize(plain.size()));

    std::vector<fs::path> inputs {plainFile};
    for (const auto& entry : fs::directory_iterator(HALCYRUNE_SLOW_INPUTS_DIR))
        inputs.push_back(entry.path());
    for (const fs::path& input : inputs)
        benchmark::RegisterBenchmark(("BM_SnapshotCost/" + input.stem().string()).c_str(),
            [input](benchmark::State& state) { snapshotOf(state, input); })
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = registerSnapshots();

} // namespace
