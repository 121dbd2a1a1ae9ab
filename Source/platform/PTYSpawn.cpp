/*
 * Starts a program on a new pseudo-terminal and returns the stream that owns the master side.
 * openPTY checks the request, and prepareChildLaunch then builds the argument vector, environment,
 * search path and directory in a ChildLaunchPlan before the fork. In the child, runChild only
 * applies that plan and calls exec; when no program can be run it sends the errno through a
 * close-on-exec pipe. The parent waits on that pipe, then makes the master non-blocking, adds the
 * login record and builds the PTYStream. The plan keeps pointers into the arguments, the options
 * and the inherited environment, so all three must outlive it.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pty.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LoginRecords.h"
#include "platform/PTYLaunch.h"
#include "platform/SessionEnvironment.h"

extern char** environ;

namespace Halcyrune::PAL {

namespace {

// The name of an entry: the bytes before its first "=", when there is one after the first byte.
std::string_view entryName(std::string_view entry)
{
    const auto equals = entry.find('=');
    // Both odd forms, no "=" and a leading "=", give an empty name, which isDroppedInheritedEntry
    // skips in its tests by name.
    if (equals == std::string_view::npos || equals == 0)
        return {};
    return entry.substr(0, equals);
}

bool isValidVariableName(std::string_view name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    // The ranges are spelled out so that the answer does not depend on the process locale, as
    // isalnum would.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Variables the launch sets itself; an extra entry may not override them.
constexpr std::string_view reservedNames[] = {"TERM", "LC_ALL", "LC_CTYPE", "COLORTERM", "TERM_PROGRAM",
                                              "TERM_PROGRAM_VERSION"};

bool isValidExtraEntry(std::string_view entry, std::span<const std::string> earlier)
{
    // The entries later travel as C strings, so a NUL inside one would silently cut its value.
    if (entry.empty() || entry[0] == '=' || entry.find('\0') != std::string_view::npos)
        return false;
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view name = entry.substr(0, equals);
    if (!isValidVariableName(name))
        return false;
    if (std::find(std::begin(reservedNames), std::end(reservedNames), name) != std::end(reservedNames))
        return false;
    // The "=" is part of the comparison, so "PATH=" clashes with an earlier "PATH=/bin" but not
    // with "PATHS=x".
    const std::string_view withEquals = entry.substr(0, equals + 1);
    return std::none_of(earlier.begin(), earlier.end(),
                        [&](const std::string& other) { return std::string_view(other).starts_with(withEquals); });
}

// The value of NAME in a null-terminated environment, or null.
const char* lookUp(char* const* environment, std::string_view name)
{
    if (!environment)
        return nullptr;
    for (char* const* entry = environment; *entry; ++entry) {
        const std::string_view text = *entry;
        // The size test comes first so that the index is inside the text. "TERM" does not match
        // "TERMINFO=x", whose byte 4 is "I" and not "=".
        if (text.size() > name.size() && text[name.size()] == '=' && text.starts_with(name))
            return *entry + name.size() + 1;
    }
    return nullptr;
}

// Writes prefix + value (value cut to valueLimit) into out, the whole cut to outSize - 1 bytes.
void composeEntry(char* out, std::size_t outSize, std::string_view prefix, std::string_view value,
                  std::size_t valueLimit)
{
    std::size_t length = 0;
    auto put = [&](std::string_view text) {
        // One byte stays free for the terminator, so outSize must be at least 1 or the subtraction
        // wraps. With outSize 8, "TERM=" takes 5 bytes and "xterm" then gets 2, giving "TERM=xt".
        const std::size_t count = std::min(text.size(), outSize - 1 - length);
        if (count > 0)
            std::memcpy(out + length, text.data(), count);
        length += count;
    };
    put(prefix);
    put(value.substr(0, std::min(value.size(), valueLimit)));
    out[length] = '\0';
}

// An empty value counts as unset, so "LANG=" alone does not stop the launch from adding its own
// LC_CTYPE.
bool inheritsLocale(char* const* inherited)
{
    for (const std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = lookUp(inherited, name);
        if (value && *value)
            return true;
    }
    return false;
}

// Each text ends in "=", which turns the prefix test of startsWithAny into a test of the whole
// name.
constexpr std::string_view paneVariables[] = {"HALCYRUNE_SOCKET=", "HALCYRUNE_SESSION=", "HALCYRUNE_WINDOW=",
                                              "HALCYRUNE_TAB=", "HALCYRUNE_PANE="};
constexpr std::string_view colorOverrides[] = {"NO_COLOR=", "CLICOLOR=", "CLICOLOR_FORCE=", "FORCE_COLOR="};
constexpr std::string_view ownTerminalVariables[] = {"TERM=", "COLORTERM=", "TERM_PROGRAM=",
                                                     "TERM_PROGRAM_VERSION="};
// Families of variables other terminals set under their own prefix.
constexpr std::string_view foreignTerminalPrefixes[] = {"ZELLIJ_", "WEZTERM_", "GHOSTTY_", "ALACRITTY_",
                                                        "KONSOLE_"};

template <std::size_t N>
bool startsWithAny(std::string_view entry, const std::string_view (&prefixes)[N])
{
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view prefix) { return entry.starts_with(prefix); });
}

bool isDroppedInheritedEntry(std::string_view entry, const PTYLaunchOptions& options, bool addsLocale)
{
    if (options.dropColorOverrides == 1 && startsWithAny(entry, colorOverrides))
        return true;
    for (const std::string& extra : options.environment) {
        const std::string_view text = extra;
        // For "FOO=bar" the "=" is at 3, so the first 4 bytes, "FOO=", are compared. This relies
        // on validateLaunchRequest: without a "=", npos + 1 would be 0, and the empty prefix would
        // drop every inherited entry.
        if (entry.starts_with(text.substr(0, text.find('=') + 1)))
            return true;
    }
    if (startsWithAny(entry, paneVariables) || Session::isCredentialEnvironmentEntry(entry))
        return true;
    const std::string_view name = entryName(entry);
    if (!name.empty()) {
        if (Session::isEnclosingTerminalEnvironmentName(name))
            return true;
        for (const std::string_view prefix : foreignTerminalPrefixes)
            if (name.size() > prefix.size() && name.starts_with(prefix))
                return true;
    }
    if (startsWithAny(entry, ownTerminalVariables))
        return true;
    // The launch adds its own LC_CTYPE in this case, and the inherited one would be a second entry
    // of the same name.
    if (addsLocale && entry.starts_with("LC_CTYPE="))
        return true;
    // LC_ALL outranks LC_CTYPE, so the added value would have no effect while it is there. Under
    // policy 0 no check is needed, because LC_CTYPE is then added only when LC_ALL is unset or
    // empty.
    return options.localePolicy == 2 && entry.starts_with("LC_ALL=");
}

// In the child after exec failed: the barrier (descriptor 3) carries the reason to the parent.
[[noreturn]] void reportFailedStart(int error)
{
    // _exit is used after this because exit would run the parent's exit handlers and flush its
    // copied stdio buffers a second time.
    [[maybe_unused]] const ssize_t written = ::write(3, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked child and never returns: it ends in exec or _exit. The barrier is moved to 3
// so that one range covers everything to be closed. dup2 clears close-on-exec on the new
// descriptor, so the flag is set again; otherwise the running program would hold the pipe open and
// the parent would wait for it.
[[noreturn]] void runChild(const ChildLaunchPlan& plan, int barrier, int descriptorTableSize)
{
    // Only calls that neither allocate nor lock: another thread of the parent may have held a lock
    // at the fork.
    if (plan.workingDirectory[0] == '\0' || ::chdir(plan.workingDirectory) != 0) {
        // If this fails too, or there is no HOME, the child simply stays in the directory it got
        // from the parent.
        if (plan.home)
            [[maybe_unused]] const int ignored = ::chdir(plan.home);
    }
    // The barrier stays open until exec succeeds; everything else above 3 is closed.
    if (barrier != 3 && (::dup2(barrier, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0))
        ::_exit(127);
    // The loop is the fallback for a system where close_range fails. Its bound was read before the
    // fork.
    if (::close_range(4, ~0U, 0) != 0 && descriptorTableSize >= 5)
        for (int descriptor = 4; descriptor < descriptorTableSize; ++descriptor)
            ::close(descriptor);

    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    // exec resets caught signals by itself but leaves ignored ones ignored, so the program would
    // inherit whatever the parent ignores. Results are not checked, since the C library refuses a
    // few numbers it keeps for itself.
    for (int signal = 1; signal <= 64; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaultAction, nullptr);
    // The signal mask survives exec as well; a signal blocked in the parent's thread would stay
    // blocked in the program.
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    if (plan.setFileCreationMask)
        ::umask(static_cast<mode_t>(plan.fileCreationMask & 0777));

    char* const* argumentVector = plan.argumentVector.data();
    char* const* environment = plan.environment.data();
    // A name with a "/" is a path and is tried once, without the search path. execve returns only
    // on failure.
    if (std::strchr(plan.program, '/')) {
        ::execve(plan.program, argumentVector, environment);
        reportFailedStart(errno);
    }
    const std::size_t nameLength = std::strlen(plan.program);
    // Not found anywhere, unless some candidate was there and refused to run.
    int failure = ENOENT;
    char candidate[1024];
    const char* element = plan.searchPath;
    for (;;) {
        const char* end = ::strchrnul(element, ':');
        std::size_t length = static_cast<std::size_t>(end - element);
        // An empty element means the current directory: ":/bin" tries "./name" first and
        // "/bin/name" second.
        const char* directory = length == 0 ? "." : element;
        if (length == 0)
            length = 1;
        // A candidate that does not fit is skipped, never cut: a cut path names another file.
        if (length + 1 + nameLength < sizeof candidate) {
            // For "/usr/bin" and "ls" the slash goes to index 8, the name to 9 and the terminator
            // to 11.
            std::memcpy(candidate, directory, length);
            candidate[length] = '/';
            std::memcpy(candidate + length + 1, plan.program, nameLength);
            candidate[length + 1 + nameLength] = '\0';
            if (::access(candidate, X_OK) == 0) {
                ::execve(candidate, argumentVector, environment);
                // A failed exec does not end the search, as a later directory may hold a program
                // that runs. If none does, the last error kept here is reported in place of
                // ENOENT.
                failure = errno;
            } else if (errno != ENOENT && errno != ENOTDIR) {
                failure = errno;
            }
        }
        if (*end == '\0')
            break;
        element = end + 1;
    }
    reportFailedStart(failure);
}

} // namespace

// prepareChildLaunch fills its tables with arguments and extra entries without counting them
// against a limit, so the limits have to be enforced here.
bool validateLaunchRequest(std::span<const std::string> arguments, const PTYLaunchOptions& options)
{
    if (arguments.empty() || arguments[0].empty() || options.environment.size() > maximumExtraEnvironment)
        return false;
    // Each entry is compared only with those before it, which is enough to refuse the second of
    // "A=1" and "A=2".
    for (std::size_t i = 0; i < options.environment.size(); ++i)
        if (!isValidExtraEntry(options.environment[i], options.environment.first(i)))
            return false;
    return arguments.size() <= maximumLaunchArguments;
}

// Needs a request that validateLaunchRequest accepted. The plan also points into itself, for
// example from argumentVector[0] to argumentZero, so it must stay where it was filled.
void prepareChildLaunch(ChildLaunchPlan& plan, std::span<const std::string> arguments,
                        const PTYLaunchOptions& options, char* const* inherited)
{
    plan.program = arguments[0].c_str();
    for (std::size_t i = 0; i < arguments.size(); ++i)
        plan.argumentVector[i] = const_cast<char*>(arguments[i].c_str());
    plan.argumentVector[arguments.size()] = nullptr;
    // Only argument zero changes: for "/bin/bash" the child sees "-bash", while plan.program keeps
    // the full path for exec.
    if (options.keepArgumentZero == 0) {
        const std::string_view path = plan.program;
        const auto slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        composeEntry(plan.argumentZero, sizeof plan.argumentZero, "-", last, 254);
        plan.argumentVector[0] = plan.argumentZero;
    }

    std::string_view terminalName = options.identity.terminalName.substr(0, 63);
    if (terminalName.empty()) {
        const char* fromEnvironment = lookUp(inherited, "HALCYRUNE_TERM");
        terminalName = fromEnvironment && *fromEnvironment ? fromEnvironment : "xterm-256color";
    }
    composeEntry(plan.terminalEntry, sizeof plan.terminalEntry, "TERM=", terminalName, sizeof plan.terminalEntry);
    composeEntry(plan.programNameEntry, sizeof plan.programNameEntry, "TERM_PROGRAM=", options.identity.programName,
                 63);
    composeEntry(plan.programVersionEntry, sizeof plan.programVersionEntry,
                 "TERM_PROGRAM_VERSION=", options.identity.programVersion, 31);

    bool addsLocale = false;
    if (options.localePolicy == 0)
        addsLocale = !inheritsLocale(inherited);
    else if (options.localePolicy == 2)
        addsLocale = true;

    std::size_t count = 0;
    auto add = [&](const char* entry) { plan.environment[count++] = const_cast<char*>(entry); };
    add(plan.terminalEntry);
    add("COLORTERM=truecolor");
    // data() can serve as a C string here because the view covers a whole literal, whose
    // terminator follows it.
    if (addsLocale)
        add(defaultCharacterLocaleEnvironment.data());
    add(plan.programNameEntry);
    add(plan.programVersionEntry);
    for (const std::string& extra : options.environment)
        add(extra.c_str());
    // The launch's own entries and the extra ones are already in, so the limit can only cut off
    // inherited ones.
    for (char* const* entry = inherited; entry && *entry && count < maximumChildEnvironment; ++entry)
        if (!isDroppedInheritedEntry(*entry, options, addsLocale))
            add(*entry);
    plan.environment[count] = nullptr;
    plan.environmentCount = count;

    const char* searchPath = nullptr;
    // The child searches the same PATH that its program will see. An extra "PATH=" hides the
    // inherited value too, and being empty it leads to the fallback.
    for (const std::string& extra : options.environment)
        if (extra.starts_with("PATH="))
            searchPath = extra.c_str() + 5;
    if (!searchPath)
        searchPath = lookUp(inherited, "PATH");
    plan.searchPath = searchPath && *searchPath ? searchPath : fallbackSearchPath;

    const char* home = lookUp(inherited, "HOME");
    plan.home = home && *home ? home : nullptr;

    // A directory that does not fit, or holds a NUL, would name some other directory: the child
    // then starts in HOME, as for any directory it cannot enter.
    const std::string_view directory = options.workingDirectory;
    plan.workingDirectory[0] = '\0';
    if (directory.size() < sizeof plan.workingDirectory && directory.find('\0') == std::string_view::npos) {
        if (!directory.empty())
            std::memcpy(plan.workingDirectory, directory.data(), directory.size());
        plan.workingDirectory[directory.size()] = '\0';
    }
    plan.fileCreationMask = options.fileCreationMask;
    plan.setFileCreationMask = options.setFileCreationMask;
}

std::unique_ptr<PTYStream> openPTY(std::span<const std::string> arguments, const PTYLaunchOptions& options)
{
    if (!validateLaunchRequest(arguments, options))
        return nullptr;
    ChildLaunchPlan plan;
    prepareChildLaunch(plan, arguments, options, environ);
    const int descriptorTableSize = ::getdtablesize();

    // The barrier's end of file tells that the child has executed its program (the write end is
    // close-on-exec) or has exited; a child whose exec failed writes the error number first.
    int barrier[2];
    // The flag is set as the pipe is made, so a program started meanwhile by another thread cannot
    // keep the write end open.
    if (::pipe2(barrier, O_CLOEXEC) != 0)
        return nullptr;
    winsize size{};
    const bool sized = options.columns > 0 && options.rows > 0;
    if (sized) {
        // The fields have 16 bits: 70000 rows become 65535 instead of wrapping to 4464.
        size.ws_row = static_cast<unsigned short>(std::min(options.rows, 65535));
        size.ws_col = static_cast<unsigned short>(std::min(options.columns, 65535));
        size.ws_xpixel = static_cast<unsigned short>(std::clamp(options.widthPixels, 0, 65535));
        size.ws_ypixel = static_cast<unsigned short>(std::clamp(options.heightPixels, 0, 65535));
    }
    int master = -1;
    // The child gets the slave side as descriptors 0 to 2 and as its controlling terminal.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, sized ? &size : nullptr);
    if (pid < 0) {
        ::close(barrier[0]);
        ::close(barrier[1]);
        return nullptr;
    }
    if (pid == 0)
        runChild(plan, barrier[1], descriptorTableSize);

    ::close(barrier[1]);
    // The parent's own write end had to be closed first, or the read below would never reach the
    // end of file.
    int startError = 0;
    std::size_t received = 0;
    for (;;) {
        char bytes[sizeof startError];
        const ssize_t count = ::read(barrier[0], bytes, sizeof bytes);
        if (count == 0 || (count < 0 && errno != EINTR))
            break;
        for (ssize_t at = 0; at < count && received < sizeof startError; ++at)
            reinterpret_cast<char*>(&startError)[received++] = bytes[at];
    }
    // An incomplete number counts as no error. A complete one does not refuse the launch: the
    // caller still gets a stream, with the reason in launchError.
    if (received != sizeof startError)
        startError = 0;

    // For failures after the fork, when closing descriptors alone would leave a child nobody waits
    // for.
    auto refuse = [&] {
        ::close(master);
        hangUpAndReap(pid);
        ::close(barrier[0]);
        return nullptr;
    };
    // The stream's reads and writes count on EAGAIN instead of blocking.
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0)
        return refuse();

    std::string loginLine;
    // loginLine is set only when the record was really written, so a non-empty line later means
    // there is one to remove.
    if (options.skipLoginRecord == 0) {
        char path[128];
        if (::ptsname_r(master, path, sizeof path) == 0 && registerLoginSession(path))
            loginLine = path;
    }

    std::shared_ptr<ChildProcessRecord> record;
    try {
        record = std::make_shared<ChildProcessRecord>();
    } catch (const std::bad_alloc&) {
    }
    std::unique_ptr<PTYStream> stream;
    if (record) {
        record->pid = pid;
        record->launchError = startError;
        stream.reset(new (std::nothrow) PTYStream(master, record));
    }
    // No PTYStream was constructed, so the master still belongs to this function and refuse may
    // close it.
    if (!stream) {
        if (!loginLine.empty())
            unregisterLoginSession(loginLine.c_str());
        return refuse();
    }
    stream->loginRecordLine = std::move(loginLine);
    ::close(barrier[0]);
    return stream;
}

} // namespace Halcyrune::PAL
