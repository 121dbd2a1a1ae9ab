/*
 * Answers questions about the installation without opening a window: the version, whether an
 * update exists, and what a configuration file holds. The last one loads the file into the live
 * preferences and prints what can be read back from there. Without a path it first writes a
 * fixture of its own, and only then does the comparison with known values decide the exit status.
 */
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "app/Modes.h"
#include "linux/Updater.h"
#include "platform/BuildVersion.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"

namespace Halcyrune::App {

namespace {

// These values are repeated in the comparison at the end of printConfiguration; change both
// together or the check fails.
constexpr std::string_view fixtureText = "[font]\n"
                                         "family = \"GNU Unifont\"\n"
                                         "size = 20\n"
                                         "\n"
                                         "[cursor]\n"
                                         "blink = false\n"
                                         "\n"
                                         "[terminal]\n"
                                         "scrollback_lines = 5000\n"
                                         "\n"
                                         "[security]\n"
                                         "clipboard_read = \"deny\"\n";

// Writes the fixture without following a link planted at its name, so another user's link in /tmp
// cannot make us truncate its target. Failure leaves the old file, or none, to be read back.
void writeFixture(std::string const& path)
{
    // Mode 0600 applies only when the file is created; an existing one keeps its permissions and
    // is emptied by O_TRUNC.
    int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t written = 0;
    while (written < fixtureText.size()) {
        // A write may take fewer bytes than offered, so each round continues at the first byte not
        // yet written.
        ssize_t const n = write(fd, fixtureText.data() + written, fixtureText.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(fd);
}

// The formatter runs only on a value that is present, so the lambdas passed in need no case for an
// unset key.
template <typename T, typename Format> std::string shown(std::optional<T> const& value, Format format)
{
    return value ? format(*value) : std::string("<unset>");
}

} // namespace

int runVersion(ModeCall const& call)
{
    PAL::logLine(call.out, "halcyrune-linux {}", Protocol::Sync::appVersionWithIdentity());
    return 0;
}

int runCheckUpdate(ModeCall const& call)
{
    Linux::Updater::Status const status = Linux::Updater::check();
    PAL::logLine(call.out, "{}", Linux::Updater::statusString(status));
    // Status 1 means an update is waiting, not a failure; a script can tell it from 2, which
    // covers the remaining outcomes.
    switch (status) {
    case Linux::Updater::Status::NotAppImage:
    case Linux::Updater::Status::UpToDate:
        return 0;
    case Linux::Updater::Status::UpdateAvailable:
        return 1;
    default:
        return 2;
    }
}

int printConfiguration(
    std::optional<std::string> const& path, std::string const& fixturePath, std::FILE* out, std::FILE*)
{
    if (!path)
        writeFixture(fixturePath);
    std::string const& source = path ? *path : fixturePath;
    // A file that cannot be read loads as an empty one: every line below then shows "<unset>".
    Preferences::configureFromFile(source, Preferences::ParseMode::ApplyReadable);

    Preferences::Values const& values = Preferences::values();
    auto const text = [](std::string const& value) { return value; };
    std::string const family = shown(values.fontFamily, text);
    // The g format drops trailing zeros, so 20.0 is shown as 20.
    std::string const size = shown(values.fontSize, [](double value) { return fmt::format("{:g}", value); });
    std::string const blink
        = shown(values.cursorBlink, [](bool value) { return std::string(value ? "true" : "false"); });
    std::string const scrollback
        = shown(values.terminalScrollbackLines, [](std::int32_t value) { return std::to_string(value); });
    std::string const clipboardRead = shown(values.securityClipboardRead, text);

    PAL::logLine(out, "print-config: source = {}", source);
    PAL::logLine(out, "  [font] family        = {}", family);
    PAL::logLine(out, "  [font] size          = {}", size);
    PAL::logLine(out, "  [cursor] blink       = {}", blink);
    PAL::logLine(out, "  [terminal] scrollback_lines = {}", scrollback);
    PAL::logLine(out, "  [security] clipboard_read  = {}", clipboardRead);

    if (path) {
        PAL::logLine(out, "print-config: PASS (loaded {}; no round-trip assertion for an external file)", source);
        return 0;
    }
    // An unset optional equals no value, not even false, so a blink key that was lost in loading
    // fails the check instead of passing as false.
    bool const readBack = values.fontFamily == "GNU Unifont" && values.fontSize == 20.0 && values.cursorBlink == false
        && values.terminalScrollbackLines == 5000 && values.securityClipboardRead == "deny";
    PAL::logLine(out, "print-config: {}", readBack ? "PASS" : "FAIL");
    return readBack ? 0 : 1;
}

int runPrintConfig(ModeCall const& call)
{
    // Left unset without an argument, which is what selects the fixture and its check.
    std::optional<std::string> path;
    if (call.argument)
        path = call.argument;
    return printConfiguration(path, printConfigFixturePath, call.out, call.err);
}

} // namespace Halcyrune::App
