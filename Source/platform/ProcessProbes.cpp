/*
 * Answers questions about processes by reading files under /proc and turning their text into
 * numbers, names and records; nothing is kept between calls. The probes of one process build a
 * path with procPath, read into a stack buffer and parse from there, and splitStatFields serves
 * the group, subtree and snapshot code alike. The two scans walk /proc and skip a process that
 * vanishes or cannot be parsed. Failure shows as an empty string, 0, an empty optional or a clear
 * ok flag, so callers have to test the result.
 */
#include "platform/ProcessProbes.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/CommandWords.h"
#include "platform/SessionProcessTree.h"

namespace Halcyrune::PAL {

namespace {

// An opened descriptor closed at the end of the scope.
struct ScopedDescriptor {
    int descriptor;
    explicit ScopedDescriptor(int descriptor) : descriptor(descriptor) {}
    // A copy would close the same number twice, perhaps after the system has given it to another
    // file. openProcessDirectory can still return one by value because the result is built in
    // place.
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    bool valid() const { return descriptor >= 0; }
};

// The process's directory, so that every file read relative to it belongs to the same process.
ScopedDescriptor openProcessDirectory(std::int32_t pid)
{
    char path[64];
    return ScopedDescriptor(::open(procPath(path, pid, {}).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Reads at most size bytes of a file relative to a directory (or an absolute path with -1);
// -1 when it cannot be opened or read.
ssize_t readAtMost(int directory, const char* name, char* buffer, std::size_t size)
{
    const ScopedDescriptor file(directory >= 0 ? ::openat(directory, name, O_RDONLY | O_CLOEXEC)
                                               : ::open(name, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return -1;
    std::size_t total = 0;
    // One read may hand out less than was asked for, so reading goes on until the end of the file
    // or a full buffer. A result equal to size can therefore mean that the text was cut.
    while (total < size) {
        const ssize_t count = ::read(file.descriptor, buffer + total, size - total);
        if (count < 0)
            return total > 0 ? static_cast<ssize_t>(total) : -1;
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(total);
}

// One read of a stat file below a directory: the kernel formats the file whole and hands out all that
// fits at once. -1 when it cannot be opened or read.
ssize_t readStatOnce(int directory, const char* name, char* buffer, std::size_t size)
{
    const ScopedDescriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC));
    return file.valid() ? ::read(file.descriptor, buffer, size) : -1;
}

template <typename Number>
std::optional<Number> parseDecimal(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text: "12" gives 12, while "12a" stops at the "a" and gives
    // nothing, as does a number too large for the type.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A /proc entry name that is wholly a decimal pid above 0.
std::int32_t pidOfEntry(const char* name)
{
    // Entries such as "self" or "meminfo" do not parse and become 0, which both scans take as the
    // sign to skip the entry.
    const auto pid = parseDecimal<std::int32_t>(name);
    return pid && *pid > 0 ? *pid : 0;
}

std::uint8_t runStateOf(char letter)
{
    switch (letter) {
    case 'R':
        return Process::runStateRunning;
    case 'S':
    case 'D':
    case 'I':
        return Process::runStateSleeping;
    case 'T':
    case 't':
        return Process::runStateStopped;
    case 'Z':
        return Process::runStateZombie;
    default:
        return Process::runStateUnknown;
    }
}

std::string userNameOf(uid_t uid)
{
    passwd entry;
    passwd* found = nullptr;
    char scratch[1024];
    // The name points into scratch, so it is copied into the returned string before the buffer
    // goes away. An unknown uid leaves found null, and an entry too large for scratch gives an
    // error code; both end as an empty name.
    if (::getpwuid_r(uid, &entry, scratch, sizeof scratch, &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

// Reads the command line into the record: NULs become spaces, trailing spaces go; the name is the
// basename of its first word, else the kernel's name; an empty command line becomes the name.
void describeProcess(Process::Record& record)
{
    char commandLine[8192];
    const ScopedDescriptor directory = openProcessDirectory(record.pid);
    ssize_t length = directory.valid() ? readAtMost(directory.descriptor, "cmdline", commandLine, sizeof commandLine) : 0;
    length = std::max<ssize_t>(length, 0);
    // "vim\0a.txt\0" becomes "vim a.txt " here and loses its last space below. Afterwards a space
    // inside an argument can no longer be told from a separator.
    std::replace(commandLine, commandLine + length, '\0', ' ');
    while (length > 0 && commandLine[length - 1] == ' ')
        --length;
    record.arguments.assign(commandLine, static_cast<std::size_t>(length));
    Process::WordCursor words(record.arguments);
    record.name = Process::baseNameOf(words.next());
    if (record.name.empty())
        record.name = processExecutableName(record.pid);
    if (record.arguments.empty())
        record.arguments = record.name;
}

} // namespace

std::string_view procPath(char (&buffer)[64], std::int32_t pid, std::string_view suffix)
{
    // result.size is the length the full text would have had, even when it was cut, so it is
    // capped at 63 before it places the NUL. For pid 42 and "stat" it is 13.
    const auto result = fmt::format_to_n(buffer, sizeof buffer - 1, "/proc/{}/{}", pid, suffix);
    const std::size_t length = std::min<std::size_t>(result.size, sizeof buffer - 1);
    buffer[length] = '\0';
    return {buffer, length};
}

StatFields splitStatFields(std::string_view stat)
{
    StatFields result;
    // Searching from the end finds the parenthesis that really closes the name: "7 (a) b) S 1 7"
    // gives the fields S, 1 and 7. They are views into stat, so the caller's buffer must outlive
    // them.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return result;
    Process::WordCursor words(stat.substr(close + 1), " \n");
    while (result.count < StatFields::maximumFields) {
        const std::string_view field = words.next();
        if (field.empty())
            break;
        result.fields[result.count++] = field;
    }
    return result;
}

std::string processExecutableName(std::int32_t pid)
{
    if (pid <= 0)
        return {};
    char path[64];
    char name[64];
    ssize_t length = readAtMost(-1, procPath(path, pid, "comm").data(), name, sizeof name);
    if (length <= 0)
        return {};
    while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\0'))
        --length;
    return std::string(name, static_cast<std::size_t>(length));
}

std::string processCurrentDirectory(std::int32_t pid)
{
    if (pid <= 0)
        return {};
    char path[64];
    char directory[4096];
    // readlink writes no NUL, so the length alone ends the text. A result of 4096 fills the buffer
    // and may be a cut path, so it is refused below.
    const ssize_t length = ::readlink(procPath(path, pid, "cwd").data(), directory, sizeof directory);
    if (length < 1 || length > 4095)
        return {};
    return std::string(directory, static_cast<std::size_t>(length));
}

std::string childProcessList(std::int32_t pid)
{
    if (pid <= 0)
        return {};
    char path[64];
    const std::string suffix = fmt::format("task/{}/children", pid);
    char text[256];
    const ssize_t length = readAtMost(-1, procPath(path, pid, suffix).data(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::int32_t firstChildProcess(std::int32_t pid)
{
    const std::string children = childProcessList(pid);
    const std::string_view first = Process::WordCursor(children).next();
    // For "12 15 " the first word is "12", digits is npos and the whole word is parsed. An empty
    // list leaves nothing to parse and gives 0.
    const auto digits = first.find_first_not_of("0123456789");
    return parseDecimal<std::int32_t>(first.substr(0, digits)).value_or(0);
}

StatusInterrupt parseStatusIgnoresInterrupt(std::string_view text)
{
    StatusInterrupt result;
    // The leading newline ties the label to the start of a line; with it the label is the 8
    // characters skipped below.
    const auto label = text.find("\nSigIgn:");
    if (label == std::string_view::npos)
        return result;
    std::string_view rest = text.substr(label + 8);
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return result;
    rest.remove_prefix(start);
    std::uint64_t mask = 0;
    // The mask is hexadecimal without a prefix, and parsing stops at the end of the line.
    // "0000000000001002" gives 0x1002, where bit 1 is set, so SIGINT counts as ignored.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), mask, 16);
    result.found = end != rest.data() && error == std::errc();
    // SIGINT is signal 2, bit 1 of the mask.
    result.ignoresInterrupt = result.found && (mask & 0x2) != 0;
    return result;
}

std::optional<Process::GroupMember> readGroupMember(std::int32_t pid, std::int32_t group)
{
    const ScopedDescriptor directory = openProcessDirectory(pid);
    if (!directory.valid())
        return std::nullopt;
    char stat[512];
    const ssize_t length = readAtMost(directory.descriptor, "stat", stat, sizeof stat);
    if (length <= 0)
        return std::nullopt;
    const StatFields fields = splitStatFields({stat, static_cast<std::size_t>(length)});
    if (fields.count < 7)
        return std::nullopt;
    const auto parentPid = parseDecimal<std::int32_t>(fields.fields[1]);
    const auto processGroup = parseDecimal<std::int32_t>(fields.fields[2]);
    const auto flags = parseDecimal<std::uint64_t>(fields.fields[6]);
    // A group of 0 accepts a process of whatever group, which processGroupMember relies on.
    // Turning away a foreign group here also spares the scan the second read, of "status".
    if (!parentPid || !processGroup || !flags || (group > 0 && *processGroup != group))
        return std::nullopt;

    Process::GroupMember member;
    member.pid = pid;
    member.parentPid = *parentPid;
    member.hasExecuted = (*flags & 0x40) == 0;
    member.isZombie = fields.fields[0] == "Z";
    char status[4096];
    const ssize_t statusLength = readAtMost(directory.descriptor, "status", status, sizeof status);
    if (statusLength > 0)
        member.ignoresInterrupt =
            parseStatusIgnoresInterrupt({status, static_cast<std::size_t>(statusLength)}).ignoresInterrupt;
    return member;
}

std::optional<Process::GroupMember> processGroupMember(std::int32_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readGroupMember(pid, 0);
}

GroupMemberCount processGroupMembers(std::int32_t group, std::span<Process::GroupMember> members)
{
    GroupMemberCount result;
    if (group <= 0)
        return result;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return result;
    while (const dirent* entry = ::readdir(proc)) {
        const std::int32_t pid = pidOfEntry(entry->d_name);
        if (pid == 0)
            continue;
        const auto member = readGroupMember(pid, group);
        if (!member)
            continue;
        // Counting goes on when the span is full: 40 members with room for 32 give a count of 40
        // and 32 filled entries, so count alone must not bound an access to members.
        if (result.count < members.size())
            members[result.count] = *member;
        ++result.count;
    }
    ::closedir(proc);
    result.ok = true;
    return result;
}

std::int32_t gatherSubtree(std::int32_t root, std::int32_t foregroundGroup, std::string_view terminal,
                           std::span<Process::Record> records)
{
    if (records.empty() || root < 1)
        return 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    // The whole table is read to find the subtree, so each process costs one open of its stat file
    // relative to /proc; its owner is looked up only when it is selected.
    const int table = ::dirfd(proc);
    // nodes and states grow together, so one index stands for the same process in both.
    std::vector<Session::Process::RawNode> nodes;
    std::vector<char> states;
    nodes.reserve(512);
    states.reserve(512);
    while (const dirent* entry = ::readdir(proc)) {
        const std::int32_t pid = pidOfEntry(entry->d_name);
        if (pid == 0)
            continue;
        char statName[32];
        *fmt::format_to_n(statName, sizeof statName - 1, "{}/stat", pid).out = '\0';
        char stat[512];
        const ssize_t length = readStatOnce(table, statName, stat, sizeof stat);
        if (length <= 0)
            continue;
        const StatFields fields = splitStatFields({stat, static_cast<std::size_t>(length)});
        if (fields.count < 3 || fields.fields[0].empty())
            continue;
        const auto parentPid = parseDecimal<std::int32_t>(fields.fields[1]);
        const auto processGroup = parseDecimal<std::int32_t>(fields.fields[2]);
        if (!parentPid || !processGroup)
            continue;
        nodes.push_back({pid, *parentPid, *processGroup, 0});
        states.push_back(fields.fields[0][0]);
    }

    const int count = Session::Process::gatherSubtree(nodes.data(), static_cast<int>(nodes.size()), root,
                                                      foregroundGroup, terminal, records);
    // The records come in node order, so one pass pairs each with its scan.
    std::size_t node = 0;
    for (int i = 0; i < count; ++i) {
        Process::Record& record = records[static_cast<std::size_t>(i)];
        // With scanned pids 5, 9 and 12 and records for 5 and 12, node matches at 0, moves on to 1
        // and then finds 12 at 2. Were a pid not found, node would run to the end and the
        // remaining records would get no state here.
        while (node < nodes.size() && nodes[node].pid != record.pid)
            ++node;
        describeProcess(record);
        char pidName[16];
        *fmt::format_to_n(pidName, sizeof pidName - 1, "{}", record.pid).out = '\0';
        struct stat owner;
        // The owner of the process's directory gives the user it runs as. table belongs to proc,
        // so this lookup has to come before closedir.
        if (::fstatat(table, pidName, &owner, 0) == 0)
            record.user = userNameOf(owner.st_uid);
        if (node < nodes.size()) {
            record.state = runStateOf(states[node]);
            ++node;
        }
    }
    ::closedir(proc);
    return count;
}

PTYProcessSnapshot ptyProcessSnapshot(std::int32_t pid)
{
    PTYProcessSnapshot snapshot;
    if (pid <= 1)
        return snapshot;
    const ScopedDescriptor directory = openProcessDirectory(pid);
    if (!directory.valid())
        return snapshot;
    char stat[4096];
    const ssize_t length = readAtMost(directory.descriptor, "stat", stat, sizeof stat);
    // A full buffer may hold a cut text whose last number still parses but is too short, so it
    // counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof stat)
        return snapshot;
    const StatFields fields = splitStatFields({stat, static_cast<std::size_t>(length)});
    // Field 0 is the third value of the stat line, so the start time, the 22nd, has index 19 and
    // needs at least 20 fields.
    if (fields.count < 20)
        return snapshot;
    const auto startTime = parseDecimal<std::uint64_t>(fields.fields[19]);
    const auto parentPid = parseDecimal<std::int32_t>(fields.fields[1]);
    const auto processGroup = parseDecimal<std::int32_t>(fields.fields[2]);
    if (!startTime || !parentPid || !processGroup || fields.fields[0] == "X" || fields.fields[0] == "Z")
        return snapshot;
    snapshot.parentPid = *parentPid;
    snapshot.processGroup = *processGroup;
    // The kernel reuses pids; the start time tells this process from a later one with the same
    // pid.
    snapshot.startTime = *startTime;
    snapshot.ok = true;
    return snapshot;
}

} // namespace Halcyrune::PAL
