/*
 * Starts a virtual X server and programs to run on it, then watches their windows from outside
 * through fake key presses and screen grabs. VirtualScreen puts its name into DISPLAY, so it has
 * to come before the XConnection that opens that display and the Program that inherits the
 * environment. The measuring functions build on XConnection: areaOf places a window on the root,
 * pixels copies that part of the screen, and two copies are compared to see whether the picture
 * changed.
 */
#include "WindowBench.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace WindowBench {

Options& options()
{
    static Options values;
    return values;
}

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "halcyrune-window-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // The path is empty when mkdtemp failed, and then there is nothing to remove.
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

VirtualScreen::VirtualScreen()
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    m_server = fork();
    if (m_server == 0) {
        close(ends[0]);
        std::string const fd = std::to_string(ends[1]);
        int const quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        // -noreset: a server that resets when its last client goes (between two benchmarks) can drop the
        // next benchmark's connection while it does.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1600x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end has to go: while it is open, the read below would never
    // see the end of the pipe if the server exits without writing a number.
    close(ends[1]);
    char digits[16] = {};
    std::size_t used = 0;
    // With -displayfd the server picks a free display number and writes it with a newline, so this
    // read also waits for its start. "99" and a newline leave used at 2 and give ":99". A server
    // that fails to start leaves used at 0, and DISPLAY stays as it was.
    while (used < sizeof digits - 1) {
        ssize_t const count = read(ends[0], digits + used, 1);
        if (count <= 0 || digits[used] == '\n')
            break;
        ++used;
    }
    close(ends[0]);
    digits[used] = 0;
    if (used > 0) {
        m_name = ":" + std::string(digits);
        setenv("DISPLAY", m_name.c_str(), 1);
    }
}

VirtualScreen::~VirtualScreen()
{
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}

Program::Program(std::vector<std::string> const& arguments, std::vector<std::string> const& settings,
    std::filesystem::path const& log)
{
    std::vector<char*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // Child and parent both set the group, since either may run first after fork. The group
        // thus exists before the program executes and before the parent can signal -m_pid.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int const output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (output < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)
            _exit(126);
        for (std::string const& setting : settings) {
            // Only the first equals sign splits, so "A=b=c" sets A to "b=c". A setting without one
            // removes that variable from the inherited environment.
            std::size_t const equals = setting.find('=');
            if (equals == std::string::npos)
                unsetenv(setting.c_str());
            else
                setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (m_pid > 0)
        setpgid(m_pid, m_pid);
}

Program::~Program()
{
    if (m_pid <= 0)
        return;
    // A negative pid signals the whole group, so helpers that stayed in it are told to end too.
    // Only the direct child is waited for, and the call blocks until it is gone.
    kill(-m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

bool Program::running() const
{
    // waitpid returns 0 only while the child is alive. Asking after its end reaps it, and later
    // calls get -1, so the answer stays false.
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

std::vector<std::string> terminalSettings(std::filesystem::path const& home, bool software)
{
    std::vector<std::string> settings {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(),
        "SHELL=/bin/sh", "GDK_BACKEND=x11", "GSK_RENDERER=cairo", "GTK_A11Y=none", "APPIMAGE"};
    // The tests' font set (DejaVu Sans Mono first) when the build made it; the system's otherwise.
    if (std::filesystem::exists(HALCYRUNE_TEST_FONTCONFIG_FILE))
        settings.push_back(std::string("FONTCONFIG_FILE=") + HALCYRUNE_TEST_FONTCONFIG_FILE);
    // Each renderer is asked for by name: left to choose, the program draws with the software renderer
    // where the only Vulkan device is lavapipe.
    settings.push_back(std::string("HALCYRUNE_RENDERER=") + (software ? "software" : "vulkan"));
    return settings;
}

void writeConfiguration(std::filesystem::path const& home, std::string const& configuration)
{
    std::filesystem::create_directories(home / "halcyrune");
    std::ofstream(home / "halcyrune" / "config.toml") << configuration;
}

namespace {

// A window that goes away between finding it and asking about it (a terminal that re-executes itself)
// is an answer of nothing, not the end of the run, as Xlib's own handler would make it.
int ignoreError(::Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

XConnection::XConnection()
    : m_display(XOpenDisplay(nullptr))
{
    XSetErrorHandler(ignoreError);
}

XConnection::~XConnection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

namespace {

std::optional<unsigned long> cardinalProperty(::Display* display, Window window, Atom name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands format 32 items back as unsigned long, 8 bytes each on 64-bit Linux, so reading
    // them as 32-bit integers would be wrong in general. A property of another type comes with a
    // count of 0.
    if (count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

// Top-level windows of the process, depth first below the root; window managers are absent here, so
// the program's windows are the root's children.
std::optional<Window> findWindow(::Display* display, Window under, Atom pidAtom, pid_t pid)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int at = 0; at < count && !found; ++at) {
        XWindowAttributes attributes {};
        // A window that is not on screen yet is passed over, so callers that get a window can grab
        // its picture.
        if (!XGetWindowAttributes(display, children[at], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (cardinalProperty(display, children[at], pidAtom) == static_cast<unsigned long>(pid))
            found = children[at];
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

std::optional<Window> XConnection::windowOf(pid_t pid, std::chrono::seconds patience) const
{
    Atom const pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    std::optional<Window> window;
    // The lambda keeps each answer in window while testing it, so a hit needs no second search and
    // a timeout leaves it empty.
    waitFor([&] { return (window = findWindow(m_display, DefaultRootWindow(m_display), pidAtom, pid)).has_value(); },
        patience);
    return window;
}

void XConnection::focus(Window window) const
{
    Area const area = areaOf(window);
    // No window manager is there to give the window the focus, so it is set by hand. The pointer
    // goes to the middle: 800 by 600 at (100, 50) gives (500, 350).
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, area.x + area.width / 2,
        area.y + area.height / 2);
    XRaiseWindow(m_display, window);
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
}

Area XConnection::areaOf(Window window) const
{
    XWindowAttributes attributes {};
    XGetWindowAttributes(m_display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// Grabs the root, so whatever covers the window is in the picture too. Rows are packed without
// padding at four bytes a pixel, the layout changedArea indexes: 100 by 50 gives 20000 bytes. A
// grab the server refuses, such as one reaching off the screen, gives an empty result.
std::vector<std::uint8_t> XConnection::pixels(Area const& area) const
{
    XImage* const image = XGetImage(m_display, DefaultRootWindow(m_display), area.x, area.y,
        static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(area.width) * area.height * 4);
    for (int row = 0; row < area.height; ++row) {
        auto const* line = reinterpret_cast<std::uint8_t const*>(image->data) + row * image->bytes_per_line;
        bytes.insert(bytes.end(), line, line + area.width * 4);
    }
    XDestroyImage(image);
    return bytes;
}

bool XConnection::pressKey(KeySym symbol) const
{
    KeyCode const code = XKeysymToKeycode(m_display, symbol);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XFlush(m_display);
    return true;
}

bool XConnection::pressChord(std::vector<KeySym> const& modifiers, KeySym symbol) const
{
    std::vector<KeyCode> held;
    for (KeySym const modifier : modifiers)
        if (KeyCode const code = XKeysymToKeycode(m_display, modifier)) {
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
            held.push_back(code);
        }
    bool const pressed = pressKey(symbol);
    // Releasing in reverse order nests the modifiers around the key. Those without a keycode were
    // never pressed and are not in the list; the result speaks only for the main key.
    for (auto code = held.rbegin(); code != held.rend(); ++code)
        XTestFakeKeyEvent(m_display, *code, False, CurrentTime);
    XFlush(m_display);
    return pressed;
}

void XConnection::type(std::string const& text) const
{
    for (char const letter : text) {
        KeySym symbol = NoSymbol;
        if (letter == '\n')
            symbol = XK_Return;
        else if (letter == ' ')
            symbol = XK_space;
        else
            symbol = XStringToKeysym(std::string(1, letter).c_str());
        if (symbol != NoSymbol)
            pressKey(symbol);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string XConnection::titleOf(Window window) const
{
    Atom const name = XInternAtom(m_display, "_NET_WM_NAME", False);
    Atom const utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(m_display, window, name, 0, 1024, False, utf8, &type, &format, &count, &left, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char const*>(data), count);
        XFree(data);
    }
    return title;
}

std::optional<double> timeToChange(XConnection const& display, KeySym key, Area const& area,
    std::chrono::milliseconds patience)
{
    // Each poll is a round trip to the X server, which also serves the window's drawing: polling
    // much faster would slow what it measures.
    constexpr std::chrono::microseconds pollInterval {500};
    // This picture has to be taken before the key goes out, or a fast answer would already be in
    // it. Any difference ends the wait, so a caret blinking inside the area would pass for the
    // answer.
    std::vector<std::uint8_t> const before = display.pixels(area);
    Clock::time_point const pressed = Clock::now();
    display.pressKey(key);
    while (Clock::now() - pressed < patience) {
        if (display.pixels(area) != before)
            return milliseconds(Clock::now() - pressed);
        std::this_thread::sleep_for(pollInterval);
    }
    return std::nullopt;
}

std::optional<Area> findEchoCell(XConnection const& display, Window window, int fraction)
{
    using namespace std::chrono_literals;
    Area const whole = display.areaOf(window);
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Return submits the letter left by the last try and moves to a new line, and the pause
        // lets the prompt settle before the picture to compare with is taken.
        display.pressKey(XK_Return);
        std::this_thread::sleep_for(300ms);
        std::vector<std::uint8_t> const before = display.pixels(whole);
        display.pressKey(attempt % 2 ? XK_b : XK_a);
        if (!waitFor([&] { return display.pixels(whole) != before; }, 1000ms))
            continue;
        std::this_thread::sleep_for(300ms);
        std::optional<Area> const changed = changedArea(whole, before, display.pixels(whole));
        // A scroll or a late redraw changes far more than a letter does, so a large box is refused
        // and another try made. With a fraction of 10, a window of 800 by 480 accepts at most 80
        // by 48.
        if (changed && changed->width <= whole.width / fraction && changed->height <= whole.height / fraction)
            return changed;
    }
    return std::nullopt;
}

std::optional<Area> changedArea(Area const& area, std::vector<std::uint8_t> const& before,
    std::vector<std::uint8_t> const& after)
{
    // Pictures of different sizes, or too short for the area, cannot be compared by position. The
    // answer is then the same as for no change, which is why waitForFirstPicture compares the
    // sizes first.
    if (before.size() != after.size() || before.size() < std::size_t(area.width) * area.height * 4)
        return std::nullopt;
    int left = area.width;
    int top = area.height;
    int right = -1;
    int bottom = -1;
    for (int row = 0; row < area.height; ++row)
        for (int column = 0; column < area.width; ++column) {
            std::size_t const at = (std::size_t(row) * area.width + column) * 4;
            // Only the three colour bytes count; the fourth is padding in a picture of depth 24.
            if (std::memcmp(&before[at], &after[at], 3) == 0)
                continue;
            left = std::min(left, column);
            right = std::max(right, column);
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    if (right < 0)
        return std::nullopt;
    // Back to root coordinates, with both edges included: changes in columns 3 to 5 of row 2, in
    // an area at (100, 50), give (103, 52), 3 wide and 1 high.
    return Area {area.x + left, area.y + top, right - left + 1, bottom - top + 1};
}

bool waitForFirstPicture(XConnection const& display, Window window, std::vector<std::uint8_t> const& mapped,
    std::chrono::milliseconds still, std::chrono::milliseconds unchanged, std::chrono::milliseconds patience)
{
    auto const start = Clock::now();
    std::vector<std::uint8_t> last = mapped;
    bool changed = false;
    auto lastChange = start;
    while (Clock::now() - start < patience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The window may be resized as it comes up: a picture of another size is a change too.
        Area const area = display.areaOf(window);
        std::vector<std::uint8_t> now = display.pixels(area);
        auto const seen = Clock::now();
        // Each picture is compared with the last different one, so the quiet time restarts at
        // every change. With still at 200 ms and unchanged at 1000 ms, a last change at 120 ms
        // returns true at the first poll from 320 ms on. A window already complete in mapped never
        // changes and returns true after 1000 ms.
        if (now.size() != last.size() || changedArea(area, last, now)) {
            changed = true;
            lastChange = seen;
            last.swap(now);
        } else if (seen - lastChange >= (changed ? still : unchanged)) {
            return true;
        }
    }
    return false;
}

std::string readFile(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads to the end of the stream instead of asking for a size, which /proc files report as 0.
    // A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string backendOf(std::string const& log)
{
    std::size_t const at = log.rfind("backend=");
    if (at == std::string::npos)
        return {};
    // Takes the last entry in the log up to its line end, key included, as in "backend=vulkan".
    // Without a newline the length is huge and substr stops at the end of the text.
    return log.substr(at, log.find_first_of("\n", at) - at);
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double>& samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // The nearest rank, counted from 1: five samples at 0.5 give 2.5, rounded up to the third
    // smallest. The clamp makes a fraction of 0 the smallest sample and keeps anything above 1 at
    // the largest. The caller's vector stays sorted afterwards.
    auto const rank = static_cast<std::size_t>(std::ceil(fraction * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

} // namespace WindowBench
