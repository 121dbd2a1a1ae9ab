/*
 * Works out from a command line whether it opens a remote session, and to which target and user.
 * The text is split into words, wrappers such as sudo are skipped, and the program word is looked
 * up in the table of remote shapes. The matching row then steers how subcommands, options and the
 * target are read, with readOption deciding how many words an option takes. One entry point
 * returns views, which need the command line to stay alive, and the other turns them into its own
 * result.
 */
#include "platform/RemoteTarget.h"

#include <algorithm>

#include "platform/ASCIICase.h"
#include "platform/CommandWords.h"
#include "platform/ProcessTables.h"

namespace Halcyrune::PAL::Process {

namespace {

// A lone "-" is an ordinary word, but "--" passes, so scanTarget has to test for it first.
bool isOptionWord(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

const CommandPrefix* prefixFor(std::string_view word)
{
    const std::string_view base = baseNameOf(word);
    for (const CommandPrefix& prefix : commandPrefixes)
        if (equalsIgnoringASCIICase(base, prefix.name))
            return &prefix;
    return nullptr;
}

// Index of the program word after any wrappers with their options and assignments.
std::size_t skipWrappers(std::span<const std::string_view> words)
{
    std::size_t i = 0;
    // Wrappers may be nested: in "sudo -u bob env A=1 ssh host" the first round ends at env, the
    // second skips A=1 and stops at ssh, index 5.
    while (i < words.size()) {
        const CommandPrefix* prefix = prefixFor(words[i]);
        if (!prefix)
            break;
        ++i;
        while (i < words.size()) {
            if (isOptionWord(words[i]))
                i += readOption(words, i, prefix->shortOptions, {}).consumed;
            else if (prefix->acceptsAssignments && words[i].find('=') != std::string_view::npos)
                ++i;
            else
                break;
        }
    }
    return i;
}

// Where the row's subcommand words end, or npos when they do not follow the program.
std::size_t matchSubcommands(const RemoteShape& shape, std::span<const std::string_view> words, std::size_t i,
                             RemoteTargetView& result)
{
    WordCursor expected(shape.subcommands);
    std::size_t matched = 0;
    for (std::string_view wanted = expected.next(); !wanted.empty(); wanted = expected.next()) {
        // Options may stand before a subcommand, as in "kubectl -n dev exec pod", where -n takes
        // dev with it. The comparison comes along because a wanted word can itself look like an
        // option, as "--attach" does.
        while (i < words.size() && isOptionWord(words[i]) && !equalsIgnoringASCIICase(words[i], wanted))
            i += readOption(words, i, shape.shortOptions, shape.longOptions).consumed;
        if (i >= words.size() || !equalsIgnoringASCIICase(words[i], wanted))
            return std::string_view::npos;
        if (matched < std::size(result.subcommands))
            result.subcommands[matched++] = words[i];
        ++i;
    }
    return i;
}

struct TargetScan {
    bool found = false;
    std::string_view target;
    std::string_view optionUser;
};

// Finds the target in an option, in the first bare word or after "--". Scanning stops at the first
// bare word, so in "ssh -p 22 host ls -l" the -l belongs to the remote command and is not read as
// a user.
TargetScan scanTarget(const RemoteShape& shape, std::span<const std::string_view> words, std::size_t i)
{
    TargetScan scan;
    while (i < words.size()) {
        const std::string_view word = words[i];
        if (word == "--") {
            if (scan.target.empty() && i + 1 < words.size())
                scan.target = words[i + 1];
            scan.found = !scan.target.empty();
            return scan;
        }
        if (isOptionWord(word)) {
            const OptionRead option = readOption(words, i, shape.shortOptions, shape.longOptions);
            // Rows without a user or target letter hold 0, which would equal the 0 of a word that
            // gave no short option. The test for an empty long name below guards in the same way.
            if (option.shortOption != 0) {
                if (option.shortOption == shape.userOption)
                    scan.optionUser = option.value;
                if (option.shortOption == shape.targetOption)
                    scan.target = option.value;
            }
            if (!option.longOption.empty() && option.longOption == shape.targetLongOption)
                scan.target = option.value;
            i += option.consumed;
            continue;
        }
        if (!scan.target.empty()) {
            scan.found = true;
            return scan;
        }
        scan.target = word;
        // A program whose target comes only with its option letter does not take a bare word.
        scan.found = shape.targetOption == 0 || !shape.targetLongOption.empty();
        return scan;
    }
    scan.found = !scan.target.empty();
    return scan;
}

// user@host, also in the URL form scheme://user@host:port with a bracketed address.
void splitUserAtHost(std::string_view& target, std::string_view& user)
{
    bool urlForm = false;
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
        target.remove_prefix(scheme + 3);
        urlForm = true;
    }
    // The last "@" divides, so "a@b@host" gives user "a@b". Without one, user is left as it was
    // and the caller can fall back to the option.
    if (const auto at = target.rfind('@'); at != std::string_view::npos) {
        user = target.substr(0, at);
        target.remove_prefix(at + 1);
    }
    if (!urlForm)
        return;
    if (const auto close = target.find(']'); target.starts_with('[') && close != std::string_view::npos)
        target = target.substr(1, close - 1);
    else if (std::count(target.begin(), target.end(), ':') == 1)
        target = target.substr(0, target.find(':'));
}

} // namespace

OptionRead readOption(std::span<const std::string_view> words, std::size_t index, std::string_view shortOptions,
                      std::string_view longOptions)
{
    OptionRead read;
    const std::string_view word = words[index];
    const bool hasNext = index + 1 < words.size();
    if (word.size() <= 1)
        return read;
    // Both "--user=bob" and "--user bob" give bob, the second taking two words. An unlisted name
    // returns no value, so the next word is not swallowed.
    if (word.starts_with("--")) {
        const std::string_view body = word.substr(2);
        const auto equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        if (!isListedName(longOptions, name))
            return read;
        read.longOption = name;
        if (equals != std::string_view::npos) {
            read.value = body.substr(equals + 1);
        } else if (hasNext) {
            read.value = words[index + 1];
            read.consumed = 2;
        }
        return read;
    }
    if (shortOptions.empty())
        return read;
    // Letters can be joined: with p listed, "-vp2222" passes over v and gives p with value 2222,
    // while "-vp" takes its value from the next word.
    for (std::size_t at = 1; at < word.size(); ++at) {
        if (shortOptions.find(word[at]) == std::string_view::npos)
            continue;
        read.shortOption = word[at];
        if (at + 1 < word.size()) {
            read.value = word.substr(at + 1);
        } else if (hasNext) {
            read.value = words[index + 1];
            read.consumed = 2;
        }
        return read;
    }
    return read;
}

RemoteTargetView remoteTargetViewForCommand(std::string_view arguments)
{
    const WordList list(arguments);
    const std::span<const std::string_view> words = list.words();
    std::size_t i = skipWrappers(words);
    if (i >= words.size())
        return {};
    const std::string_view programWord = words[i++];
    const std::string_view base = baseNameOf(programWord);

    for (const RemoteShape& shape : remoteShapes) {
        if (!equalsIgnoringASCIICase(shape.program, base))
            continue;
        RemoteTargetView result;
        // A program may have several rows: "docker attach box" fails the exec row here and goes on
        // to the attach row.
        const std::size_t afterSubcommands = matchSubcommands(shape, words, i, result);
        if (afterSubcommands == std::string_view::npos)
            continue;
        result.programWord = base;
        // The first row whose subcommands apply decides, whatever the target scan finds.
        const TargetScan scan = scanTarget(shape, words, afterSubcommands);
        // "vagrant ssh" names no machine but still reports its kind, while a plain "ssh" gives an
        // empty result.
        if (!scan.found) {
            if (shape.targetRequired)
                return {};
            result.kind = shape.kind;
            return result;
        }
        std::string_view target = scan.target;
        if (shape.devicePath && (target.size() < 5 || !target.starts_with("/dev/")))
            return {};
        result.kind = shape.kind;
        if (shape.userAtHost)
            splitUserAtHost(target, result.user);
        result.target = target;
        // A user written in the target wins over the option, so "ssh -l amy bob@host" gives bob.
        if (result.user.empty())
            result.user = scan.optionUser;
        return result;
    }
    return {};
}

RemoteTarget remoteTargetForCommand(std::string_view arguments)
{
    const RemoteTargetView view = remoteTargetViewForCommand(arguments);
    RemoteTarget result;
    result.kind = view.kind;
    if (view.kind == remoteKindNone)
        return result;
    result.target = view.target;
    result.user = view.user;
    result.program = view.programWord;
    // Subcommands are stored from the front, so the first empty slot ends them; "docker" and
    // "exec" become "docker exec".
    for (const std::string_view subcommand : view.subcommands) {
        if (subcommand.empty())
            break;
        result.program += ' ';
        result.program += subcommand;
    }
    return result;
}

} // namespace Halcyrune::PAL::Process
