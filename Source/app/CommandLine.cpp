#include "app/CommandLine.h"

#include <gtk/gtk.h>

#include <array>
#include <string_view>

#include "app/Modes.h"
#include "app/Usage.h"
#include "linux/App.h"
#include "linux/LiveConfiguration.h"
#include "linux/RendererChoice.h"
#include "linux/ToolkitRenderer.h"
#include "gpu/VulkanRenderer.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "runtime/LaunchCommand.h"

namespace Halcyrune::App {

namespace {

enum class ConfigStep : std::uint8_t { applied, failed };

// Applies one "--config" file whole; anything less would leave a configuration nobody wrote. A file
// that cannot be read is the empty configuration.
ConfigStep applyConfigFile(char const* path, std::FILE* err)
{
    Preferences::ConfigureResult const result
        = Preferences::configureFromFile(path, Preferences::ParseMode::WholeDocument);
    if (result.applied)
        return ConfigStep::applied;
    PAL::logLine(err, "--config: {} is not a configuration this build applies whole", path);
    return ConfigStep::failed;
}

enum class WindowArguments : std::uint8_t { open, help, unknown };

struct WindowArgumentsCheck {
    WindowArguments verdict = WindowArguments::open;
    std::string_view unknown; // with WindowArguments::unknown: the first argument nobody reads
};

// What stands between the leading "--config" pairs and "-e": the launch options (already read by the
// launch-argument parser) and the help options. Anything else is a mistake the user should hear of,
// not an argument for the toolkit to refuse in its own words.
WindowArgumentsCheck checkWindowArguments(int index, int count, const char* const* argv)
{
    for (; index < count; ++index) {
        std::string_view const argument = argv[index];
        if (argument == "--help" || argument == "-h")
            return {WindowArguments::help, {}};
        if (argument == "--attach")
            ++index;
        else if (argument != "--hold")
            return {WindowArguments::unknown, argument};
    }
    return {};
}

} // namespace

bool isModeOption(const char* argument)
{
    return findMode(argument) != nullptr;
}

int runApplication(int argumentCount, const char* const* argv, std::FILE* err)
{
    // Forked while the process has one thread.
    Linux::beginDeviceLook();
    // Each process keeps its own window: under a unique application a second launch would hand its
    // activation to the first process, which would drop the second one's program.
    GtkApplication* const application = gtk_application_new(Linux::applicationID, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(Linux::onActivate), nullptr);
    // Every argument before "-e" is ours and has been read: the toolkit gets only the program's name.
    std::array<char*, 2> arguments {argumentCount > 0 ? const_cast<char*>(argv[0]) : nullptr, nullptr};
    Linux::holdToolkitOpenGLWithoutGraphicsDevice();
    int const status = g_application_run(G_APPLICATION(application), argumentCount > 0 ? 1 : 0, arguments.data());
    Linux::app().configurationWatcher.stop();
    Linux::shutDownRenderer(Linux::app());
    g_object_unref(application);
    return status;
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
    Linux::subscribeToConfiguration(Linux::app(), [] { Linux::applyLiveConfiguration(); });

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
    if (!modeArgument || !findMode(modeArgument)) {
        WindowArgumentsCheck const check = checkWindowArguments(index, count, argv);
        if (check.verdict == WindowArguments::help) {
            std::fputs(usageText().c_str(), out);
            return 0;
        }
        if (check.verdict == WindowArguments::unknown) {
            PAL::logLine(err, "halcyrune-linux: unknown option {} (--help lists the options)", check.unknown);
            return 2;
        }
    }
    // These two build windows with panes of their own; everything else drives one prepared pane.
    std::string_view const named = modeArgument ? modeArgument : "";
    if (named != "--smoke-tabs" && named != "--smoke-splits")
        Linux::prepareTestPane();

    ModeEntry const* mode = modeArgument ? findMode(modeArgument) : nullptr;
    if (!mode)
        return runApplication(count, argv, err);
    ModeCall call;
    call.argument = index + 1 < count ? argv[index + 1] : nullptr;
    call.arguments = std::span<char const* const>(argv + 1, count > 1 ? static_cast<size_t>(count - 1) : 0);
    call.out = out;
    call.err = err;
    return mode->run(call);
}

} // namespace Halcyrune::App
