/*
 * Derives labels, remote targets and tab titles from a snapshot of process records. The usual path
 * finds the shell and the foreground leaf, climbs from the leaf towards the shell looking for a
 * remote session, and names the process it settles on, adding a neighbour in the tree when that
 * tells more. Returned record pointers point into the caller's span, and many of the views into
 * its strings, so the snapshot must outlive them. Processes are linked only by pid and parentPid.
 */
#include "platform/ProcessChain.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "platform/ASCIICase.h"
#include "platform/CommandWords.h"
#include "platform/ProcessTables.h"

namespace Halcyrune::PAL::Process {

namespace {

// Kept without the login dash, since safeToClose strips it before an exact, case-sensitive
// comparison.
constexpr std::string_view closableNames[] = {"sh",   "et",   "zsh",   "csh",    "ksh",   "ssh",  "bash", "dash",
                                              "tcsh", "fish", "mosh",  "tmux",   "login", "slogin", "screen"};

std::string_view withoutLoginDash(std::string_view name)
{
    return name.starts_with('-') ? name.substr(1) : name;
}

const Record* recordWithPid(Records records, std::int32_t pid)
{
    // The first record with the pid wins, and the pointer is into the span.
    const auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.pid == pid; });
    return found == records.end() ? nullptr : &*found;
}

// "python3.12" and "ruby2.7" are found under the rows python and ruby.
const ScriptInterpreter* interpreterFor(std::string_view base)
{
    std::string_view stripped = base;
    while (!stripped.empty() && ((stripped.back() >= '0' && stripped.back() <= '9') || stripped.back() == '.'))
        stripped.remove_suffix(1);
    for (const ScriptInterpreter& row : scriptInterpreters) {
        // The full name is tried along with the stripped one, so a row whose own name ends in a
        // digit can still match. The empty check covers a base made only of digits and dots.
        if (equalsIgnoringASCIICase(row.name, base) || (!stripped.empty() && equalsIgnoringASCIICase(row.name, stripped)))
            return &row;
    }
    return nullptr;
}

bool givesCodeInline(const ScriptInterpreter& row, std::string_view word)
{
    WordCursor options(row.inlineCodeOptions);
    // A prefix match, so an option "-c" in the row also catches code attached to it, as in
    // "-cprint(1)".
    for (std::string_view option = options.next(); !option.empty(); option = options.next())
        if (word.starts_with(option))
            return true;
    return false;
}

std::string_view displayName(const Record& record) { return scriptDisplayName(record.name, record.arguments); }

const Record* onlyNamedChild(Records records, const Record& parent)
{
    const Record* only = nullptr;
    int children = 0;
    for (const Record& record : records) {
        // A record listed as its own parent is not its own child; skipping it keeps formatChain
        // from descending into the same process again.
        if (record.parentPid != parent.pid || record.pid == parent.pid || record.isSessionLeader || record.name.empty())
            continue;
        only = &record;
        ++children;
    }
    // With two or more candidates there is no single program to name, so the result is null, as it
    // is with none.
    return children == 1 ? only : nullptr;
}

} // namespace

bool safeToClose(std::string_view name)
{
    const std::string_view bare = withoutLoginDash(name);
    return !bare.empty() && std::find(std::begin(closableNames), std::end(closableNames), bare) != std::end(closableNames);
}

std::string_view marker(std::string_view name, SessionLeaderStatus status, UserPrivilege privilege)
{
    // The leader or dash test comes first, so "-bash" gets a prompt sign, while a plain "bash"
    // that is not the leader gets nothing and "vim" gets the bullet.
    if (status == SessionLeaderStatus::Leader || name.starts_with('-'))
        return privilege == UserPrivilege::Superuser ? "#" : "$";
    return safeToClose(name) ? std::string_view() : "\u2022";
}

bool isForegroundControlModeTmux(Records records)
{
    return std::any_of(records.begin(), records.end(), [](const Record& record) {
        return record.inForegroundGroup && record.name == "tmux"
            && record.arguments.find("-CC") != std::string::npos;
    });
}

std::string_view hostProcessName()
{
    return program_invocation_short_name ? std::string_view(program_invocation_short_name) : std::string_view();
}

bool shouldRewalkForegroundChain(std::uint32_t foregroundGroup, std::uint32_t previousForegroundGroup,
                                 bool previousChainKnown, bool changed, int previousForegroundCount, bool forced)
{
    // Reusing the old chain needs all of these to be false: a known, unchanged group, a known
    // previous chain of fewer than two foreground processes, and no change or force flag.
    return foregroundGroup == 0 || foregroundGroup != previousForegroundGroup || !previousChainKnown || changed
        || previousForegroundCount >= 2 || forced;
}

const Record* sessionLeader(Records records)
{
    const auto found =
        std::find_if(records.begin(), records.end(), [](const Record& record) { return record.isSessionLeader; });
    return found == records.end() ? nullptr : &*found;
}

const Record* effectiveShellLeader(Records records)
{
    const Record* leader = sessionLeader(records);
    if (!leader || withoutLoginDash(leader->name) != "login")
        return leader;
    // Login shells carry a leading dash in their name, which tells the shell from other children
    // of login. Until such a child exists, login itself is returned.
    const auto shell = std::find_if(records.begin(), records.end(), [&](const Record& record) {
        return record.parentPid == leader->pid && record.name.starts_with('-');
    });
    return shell == records.end() ? leader : &*shell;
}

const Record* foregroundLeaf(Records records)
{
    for (const Record& record : records) {
        if (!record.inForegroundGroup || record.isSessionLeader)
            continue;
        // A process with a child in the foreground group is not a leaf. In a pipeline of several
        // leaves, the one earliest in the records is taken.
        const bool hasForegroundChild = std::any_of(records.begin(), records.end(), [&](const Record& child) {
            return child.inForegroundGroup && child.parentPid == record.pid;
        });
        if (hasForegroundChild)
            continue;
        return record.pid == 0 ? nullptr : recordWithPid(records, record.pid);
    }
    return nullptr;
}

std::string_view shellCommandDisplayName(const Record& record) { return withoutLoginDash(record.name); }

std::string_view scriptDisplayName(std::string_view name, std::string_view arguments)
{
    WordCursor words(arguments);
    const std::string_view first = words.next();
    const std::string_view base = baseNameOf(first);
    // Without a usable command line the kernel's name is the only one left.
    if (base.empty())
        return name;
    const ScriptInterpreter* row = interpreterFor(base);
    if (!row)
        return base;

    // Walks the interpreter's words up to the first that settles the name, so "python3 -u
    // tools/run.py x" gives "run.py". Options must be passed over together with their values, or a
    // value such as "a.b" would be taken for the script.
    for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
        if (givesCodeInline(*row, word))
            return base;
        // For a row with moduleForm, "-m http.server 80" gives "http.server"; a missing module
        // name falls back to the interpreter.
        if (row->moduleForm && (word == "-m" || word == "--module")) {
            const std::string_view module = words.next();
            return module.empty() ? base : module;
        }
        if (word.size() > 1 && word.starts_with("--")) {
            const std::string_view option = word.substr(2);
            // The call to next() consumes the option's value, and only for a listed option written
            // without '='. "--name=value" already holds its value, so the following word must stay
            // unread.
            if (option.find('=') == std::string_view::npos && isListedName(row->longOptions, option)
                && words.next().empty())
                return base;
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
            // Only the last letter of a cluster can take the next word as its value; after an
            // earlier letter, the rest of the cluster would be that value.
            if (!row->shortOptions.empty() && row->shortOptions.find(word.back()) != std::string_view::npos
                && words.next().empty())
                return base;
            continue;
        }
        if (word == "-")
            continue;
        // A path or a file name is the script; a bare word (a subcommand) is not.
        if (word.find('/') != std::string_view::npos)
            return baseNameOf(word);
        if (word.find('.') != std::string_view::npos)
            return word;
    }
    return base;
}

const Record* connectionOwner(Records records, const Record* from, const Record* stop)
{
    if (!from || records.empty())
        return nullptr;
    const Record* owner = nullptr;
    const Record* current = from;
    // Bounded by the record count in case the pids form a cycle.
    for (std::size_t step = 0; step < records.size(); ++step) {
        // Tested before the command line is looked at, so neither stop nor a session leader can
        // become the owner. The test compares addresses, so stop must come from the same records.
        if (current == stop || current->isSessionLeader)
            break;
        // Overwritten on the way up: for an ssh started by another matching command, the outer one
        // is kept.
        if (remoteTargetViewForCommand(current->arguments).kind != remoteKindNone)
            owner = current;
        if (current->parentPid == 0)
            break;
        const Record* parent = recordWithPid(records, current->parentPid);
        if (!parent)
            break;
        current = parent;
    }
    return owner;
}

RemoteTarget remoteTargetForChain(Records records)
{
    const Record* owner = connectionOwner(records, foregroundLeaf(records), effectiveShellLeader(records));
    return owner ? remoteTargetForCommand(owner->arguments) : RemoteTarget{};
}

std::string formatChain(Records records, ChainArguments mode)
{
    const Record* shell = effectiveShellLeader(records);
    const Record* leaf = foregroundLeaf(records);
    const Record* owner = connectionOwner(records, leaf, shell);
    // A remote session takes precedence over the leaf; with neither, the shell's own name is the
    // whole chain.
    const Record* shown = owner ? owner : leaf;
    if (!shown)
        return shell ? std::string(displayName(*shell)) : std::string();

    const std::string_view name = displayName(*shown);
    std::string text;
    const RemoteTarget remote =
        mode == ChainArguments::Names ? remoteTargetForCommand(shown->arguments) : RemoteTarget{};
    if (remote.kind != remoteKindNone && !remote.target.empty()) {
        text = remote.program + ' ' + remote.target;
    } else {
        text = name;
        const auto space = shown->arguments.find(' ');
        // The tail is copied from the space onwards, so "vim a.txt" becomes "vim" plus " a.txt". A
        // lone trailing space adds nothing.
        if (mode == ChainArguments::WithArguments && space != std::string::npos && space + 1 < shown->arguments.size())
            text.append(shown->arguments, space);
    }

    // The single program the leaf runs (followed down at most 8 levels), else the program that
    // started what is shown, when either adds a name.
    const Record* below = nullptr;
    // Without an owner, shown is the leaf, so leaf is not null here. Under a remote session, local
    // children are not followed.
    if (!owner) {
        const Record* current = leaf;
        for (int step = 0; step < 8; ++step) {
            const Record* child = onlyNamedChild(records, *current);
            if (!child)
                break;
            below = child;
            current = child;
        }
    }
    // A child with a different name ends the work here, so a chain has at most two members. A
    // child of the same name falls through to the parent.
    if (below && displayName(*below) != name) {
        text += chainChildSeparator;
        text += displayName(*below);
        return text;
    }
    if (shown->parentPid != 0) {
        // The parent is left out when it is the shell, a session leader, the process itself,
        // unnamed, or of the same name, as it would add nothing.
        const Record* parent = recordWithPid(records, shown->parentPid);
        if (parent && parent != shell && !parent->isSessionLeader && parent->pid != shown->pid && !parent->name.empty()
            && displayName(*parent) != name) {
            text += chainParentSeparator;
            text += displayName(*parent);
        }
    }
    return text;
}

std::string_view firstChainMember(std::string_view chain)
{
    // A separator that is not found yields npos, the largest value, so the minimum picks whichever
    // is present; with neither, substr takes the whole text. "vim ▸ bash" gives "vim".
    return chain.substr(0, std::min(chain.find(chainChildSeparator), chain.find(chainParentSeparator)));
}

std::string formatTitle(std::string_view first, std::string_view second, std::string_view third, int columns,
                        int rows, DimensionFormat format, TitleSeparator separator)
{
    const std::string_view joint = separator == TitleSeparator::Tight ? "\u2014" : " \u2014 ";
    std::string title(first);
    // Empty parts bring no separator: "a", "" and "b" at 80 by 24, spaced, give "a — b — 80×24".
    // The text is copied at once, so a temporary string may be passed.
    auto append = [&](std::string_view part) {
        if (part.empty())
            return;
        if (!title.empty())
            title += joint;
        title += part;
    };
    append(second);
    append(third);
    if (format == DimensionFormat::ColumnsByRows && columns > 0 && rows > 0)
        append(fmt::format("{}\u00D7{}", columns, rows));
    return title;
}

} // namespace Halcyrune::PAL::Process
