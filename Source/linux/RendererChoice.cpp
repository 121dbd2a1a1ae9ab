/*
 * Settles which renderer the environment asks for and, when the choice is automatic, finds out
 * whether the processor is the sole drawing device. beginDeviceLook forks a child that lists the
 * devices into a pipe while the caller carries on. onlyProcessorDevice later blocks until that
 * child is done and judges its lines. The two share the static `look`, so the answer is empty
 * unless a look was begun first, and each look answers once.
 */
#include "linux/RendererChoice.h"

#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace Halcyrune::Linux {

RendererSetting parseRendererSetting(char const* text)
{
    std::string_view const value = text ? text : "";
    if (value.empty() || value == "auto")
        return RendererSetting::automatic;
    if (value == "vulkan")
        return RendererSetting::vulkan;
    if (value == "software")
        return RendererSetting::software;
    return RendererSetting::notRecognised;
}

RendererSetting rendererSetting()
{
    // Initialised on the first call only, so later changes to the variable go unseen and the
    // message is logged at most once.
    static RendererSetting const setting = [] {
        char const* const text = std::getenv("HALCYRUNE_RENDERER");
        RendererSetting const parsed = parseRendererSetting(text);
        if (parsed != RendererSetting::notRecognised)
            return parsed;
        PAL::logLine(stderr,
            "halcyrune-linux: HALCYRUNE_RENDERER={} is not one of vulkan, software or auto; the renderer is chosen "
            "as for auto",
            text);
        return RendererSetting::automatic;
    }();
    return setting;
}

namespace {

// The forked look: its answer comes through the pipe, one line a device, "P" (on the processor) or "G"
// then a tab and the name.
struct DeviceLook {
    pid_t child = -1;
    int answer = -1;
};
DeviceLook look;

[[noreturn]] void answerLook(int pipe)
{
    std::string lines;
    for (DrawingDeviceSummary const& device : drawingDevices())
        lines += std::string(device.onProcessor ? "P\t" : "G\t") + device.name + "\n";
    for (std::size_t written = 0; written < lines.size();) {
        ssize_t const count = write(pipe, lines.data() + written, lines.size() - written);
        if (count <= 0)
            break;
        written += std::size_t(count);
    }
    // Skips the exit handlers and stdio buffers inherited from the parent, which exit() would run
    // and flush a second time.
    _exit(0);
}

std::string readAll(int descriptor)
{
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = read(descriptor, buffer, sizeof buffer)) != 0;) {
        if (count > 0)
            text.append(buffer, std::size_t(count));
        else if (errno != EINTR)
            break;
    }
    return text;
}

} // namespace

void beginDeviceLook()
{
    if (rendererSetting() != RendererSetting::automatic || look.child > 0)
        return;
    int ends[2];
    if (pipe(ends) != 0)
        return;
    pid_t const child = fork();
    if (child == 0) {
        close(ends[0]);
        answerLook(ends[1]);
    }
    // While the parent held this end open, readAll would never see end of file.
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return;
    }
    look = {child, ends[0]};
}

std::optional<std::string> onlyProcessorDevice()
{
    if (look.child <= 0)
        return std::nullopt;
    // Reads to the end before waiting: a child blocked on a full pipe could not exit.
    std::string const lines = readAll(look.answer);
    close(look.answer);
    int status = 0;
    bool const answered = waitpid(look.child, &status, 0) == look.child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    look = {};
    // A look that failed, or found no device, leaves the question to the renderer's own start.
    if (!answered || lines.empty())
        return std::nullopt;
    std::optional<std::string> name;
    std::size_t start = 0;
    for (std::size_t end = lines.find('\n'); end != std::string::npos; start = end + 1, end = lines.find('\n', start)) {
        std::string_view const line(lines.data() + start, end - start);
        // One other device settles it: "P\tA\nG\tB\n" gives nothing, while "P\tA\nP\tB\n" gives
        // "A", the first name.
        if (!line.starts_with("P\t"))
            return std::nullopt;
        if (!name)
            name = std::string(line.substr(2));
    }
    return name;
}

} // namespace Halcyrune::Linux
