#include "app/CommandLine.h"

#include <string_view>

#include "app/Modes.h"
#include "linux/App.h"
#include "linux/LiveConfiguration.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "runtime/LaunchCommand.h"

namespace Halcyrune::App {

namespace {

enum class ConfigStep : std::uint8_t { applied, failed };

// Applies one "--config" file whole; anything less would leave a configuration nobody wrote.
ConfigStep applyConfigFile(char const* path, std::FILE* err)
{
    Preferences::ConfigureResult const result
        = Preferences::configureFromFile(path, Preferences::ParseMode::WholeDocument);
    if (result.applied)
        return ConfigStep::applied;
    if (result.readFailed)
        PAL::logLine(err, "--config: {} could not be read", path);
    else
        PAL::logLine(err, "--config: {} is not a configuration this build applies whole", path);
    return ConfigStep::failed;
}

} // namespace

bool isModeOption(const char* argument)
{
    return findMode(argument) != nullptr;
}

int runApplication(int argumentCount, const char* const* argv, std::FILE* err)
{
    PAL::logLine(err, "halcyrune-linux: the terminal window is not available in this build yet (try --version)");
    return 2;
}

int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    // The program to run follows "-e" or "--"; what stands before it is ours.
    const Runtime::LaunchArguments launch = Runtime::parseLaunchArguments(argc, argv);
    if (launch.status == Runtime::LaunchStatus::error) {
        PAL::logLine(err, "halcyrune-linux: {}", launch.error);
        return 2;
    }
    const int count = launch.applicationArgumentCount;
    // The application keeps the record for the first pane it launches, for the life of the process.
    static Runtime::LaunchArguments kept;
    kept = launch;
    Linux::app().launchArguments = &kept;
    // Every applied configuration reaches the panes, fonts and window from here on; before the fonts
    // are set up that only records what was refused.
    Linux::app().liveStore.emplace([](Preferences::Values const&) { Linux::applyLiveConfiguration(); });

    int index = 1;
    while (index < count && std::string_view(argv[index]) == "--config") {
        if (index + 1 >= count) {
            PAL::logLine(err, "--config needs a path");
            return 2;
        }
        if (applyConfigFile(argv[index + 1], err) == ConfigStep::failed)
            return 2;
        index += 2;
    }

    char const* const modeArgument = index < count ? argv[index] : nullptr;
    // These two build windows with panes of their own; everything else drives one prepared pane.
    std::string_view const named = modeArgument ? modeArgument : "";
    if (named != "--smoke-tabs" && named != "--smoke-splits")
        Linux::prepareTestPane();

    ModeEntry const* mode = modeArgument ? findMode(modeArgument) : nullptr;
    if (!mode)
        return runApplication(count, argv, err);
    if (!mode->run) {
        PAL::logLine(err, "halcyrune-linux: {} is not available in this build yet", mode->option);
        return 2;
    }
    ModeCall call;
    call.argument = index + 1 < count ? argv[index + 1] : nullptr;
    call.out = out;
    call.err = err;
    return mode->run(call);
}

} // namespace Halcyrune::App
