/*
 * Turns a host's answer and the records streamed after it into a session tree. The answer is
 * matched by request id, checked in full into local variables and only then stored, together with
 * the revisions to wait for. Each refresh then decodes the workspace records that changed into a
 * cache, assembles a tree from the cache and the known pane facts, and compares what it holds with
 * the awaited revisions. A refresh does nothing until an answer has been accepted, and after that
 * it rebuilds only for a new answer or a new stamp.
 */
#include "protocol/HostListing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace Halcyrune::Session {

namespace {

using Codec::JSON::Type;
using Codec::JSON::Value;

// Bounds the workspace numbers and the structure revisions alike, as the two lists run in
// parallel.
constexpr std::size_t maxListedWorkspaces = 512;
constexpr std::size_t maxListedPaneRevisions = 256;
constexpr std::size_t maxHostInstances = 32;
// From here on a double can no longer tell neighbouring integers apart: 2^53 + 1 reads back as
// 2^53.
constexpr double largestExactInteger = 9007199254740992.0; // 2^53

using Codec::JSON::findMember;

// The value of an integral number within [low, high], else nothing.
std::optional<double> integralIn(const Value* value, double low, double high)
{
    // A null value is accepted and gives nothing, so a member look-up can be passed in directly.
    // 3.0 counts as integral, 3.5 does not.
    if (!value || value->type != Type::Number || !std::isfinite(value->number)
        || std::floor(value->number) != value->number || value->number < low || value->number > high)
        return std::nullopt;
    return value->number;
}

// Reads a 64-bit revision sent as a string, since a JSON number held as a double would lose
// digits. Only plain decimal without a leading zero passes, so "0", "007" and "+5" are all
// refused.
std::optional<std::uint64_t> decimalRevision(const Value& value)
{
    if (value.type != Type::String || value.text.empty() || value.text[0] == '0')
        return std::nullopt;
    std::uint64_t revision = 0;
    for (char c : value.text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a final 5
        // gives exactly the 64-bit maximum and is accepted, while a final 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (revision > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        revision = revision * 10 + digit;
    }
    return revision;
}

// One malformed entry or repeated session number voids the whole list. An empty array is valid and
// gives an empty map, which is different from no result.
std::optional<std::map<std::uint32_t, std::uint32_t>> paneRevisionsOf(const Value& value)
{
    if (value.type != Type::Array || value.items.size() > maxListedPaneRevisions)
        return std::nullopt;
    std::map<std::uint32_t, std::uint32_t> revisions;
    for (const Value& entry : value.items) {
        const auto session = integralIn(findMember(entry, "session"), 1, 4294967295.0);
        const auto revision = integralIn(findMember(entry, "revision"), 1, 4294967295.0);
        if (!session || !revision
            || !revisions.emplace(static_cast<std::uint32_t>(*session), static_cast<std::uint32_t>(*revision)).second)
            return std::nullopt;
    }
    return revisions;
}

// A missing member and one of another type both read as empty text, which the instance check then
// refuses by its length.
std::string textMember(const Value& object, std::string_view key)
{
    const Value* value = findMember(object, key);
    return value && value->type == Type::String ? value->text : std::string {};
}

// The high half is multiplied before the XOR so that ids with two equal halves do not all cancel
// to the same hash.
struct ID128Hash {
    std::size_t operator()(Protocol::Sync::ID128 id) const
    {
        return std::hash<std::uint64_t> {}(id.low ^ (id.high * 0x9E3779B97F4A7C15ull));
    }
};

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

// Lenient where the rest of the answer is strict: a bad entry is skipped and the others are kept.
// Only a list that is too long is dropped as a whole. Of entries sharing a socket, the first valid
// one wins.
std::vector<HostInstanceInfo> readHostInstances(const Value* value)
{
    std::vector<HostInstanceInfo> instances;
    if (!value || value->type != Type::Array || value->items.empty() || value->items.size() > maxHostInstances)
        return instances;
    for (const Value& entry : value->items) {
        HostInstanceInfo info;
        info.socket = textMember(entry, "socket");
        info.executable = textMember(entry, "executable");
        // Missing, or not a number, reads as 0.
        const Value* started = findMember(entry, "startedUnixSeconds");
        std::optional<double> seconds = 0.0;
        // A number that is negative, fractional or too large leaves no value, and the entry is
        // then skipped rather than read as 0.
        if (started && started->type == Type::Number)
            seconds = integralIn(started, 0, largestExactInteger - 1);
        if (!seconds)
            continue;
        info.startedUnixSeconds = static_cast<std::uint64_t>(*seconds);
        if (!isValidHostInstance(info)
            || std::any_of(instances.begin(), instances.end(),
                           [&](const HostInstanceInfo& kept) { return kept.socket == info.socket; }))
            continue;
        instances.push_back(std::move(info));
    }
    return instances;
}

bool isValidHostInstance(const HostInstanceInfo& info)
{
    const std::string_view socket = info.socket;
    // The 26 characters are "host-" (5), 16 lowercase hex digits and ".sock" (5). The length is
    // tested first, which keeps the iterator range over positions 5 to 20 inside the text.
    if (socket.size() != 26 || !socket.starts_with("host-") || !socket.ends_with(".sock")
        || !std::all_of(socket.begin() + 5, socket.begin() + 21, isLowerHex))
        return false;
    const std::string_view executable = info.executable;
    // 15 is the length of the required ending itself, so a program directly under the root still
    // passes.
    return executable.size() >= 15 && executable.size() <= 4096 && executable.starts_with('/')
           && executable.ends_with("/halcyrune-host") && std::none_of(executable.begin(), executable.end(), [](char c) {
                  // Without the cast, a signed char would make bytes from 0x80 up negative and so
                  // refuse non-ASCII paths as control characters.
                  const auto byte = static_cast<unsigned char>(c);
                  return byte < 0x20 || byte == 0x7F;
              });
}

// Records a failure and returns 2 so that callers can return the call directly. Data and tree from
// an earlier accepted answer stay in place, but the new state stops further refreshes.
int HostListing::fail(ListingFailure kind, std::string_view text)
{
    answerState = 2;
    answered = true;
    failureKind = kind;
    failureText = text;
    complete = false;
    return 2;
}

int HostListing::noteAnswer(std::string_view text, std::uint64_t nowUnixMilliseconds)
{
    bool parsed = false;
    const Value answer = Codec::JSON::parse(text, parsed);
    const Value* id = findMember(answer, "id");
    // Text that does not parse or carries another id may belong to a different call, so it is
    // passed over with no state touched.
    if (!parsed || !id || id->type != Type::String || id->text != requestID)
        return 0;
    const Value* version = findMember(answer, "jsonrpc");
    if (!version || version->type != Type::String || version->text != "2.0")
        return fail(ListingFailure::invalid, listingInvalidText);
    const Value* result = findMember(answer, "result");
    if (const Value* error = findMember(answer, "error")) {
        const Value* message = findMember(*error, "message");
        const auto code = integralIn(findMember(*error, "code"), std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
        // An error must be a complete object with an integral code and a text message, and must
        // not come with a result. Anything else counts as an invalid answer, not as a refusal.
        if (error->type != Type::Object || error->members.empty() || result || !code || !message
            || message->type != Type::String)
            return fail(ListingFailure::invalid, listingInvalidText);
        // -32601 is JSON-RPC's "method not found", so the host does not know the call at all.
        if (*code == -32601)
            return fail(ListingFailure::unsupported, listingUnsupportedText);
        return fail(*code == -32002 ? ListingFailure::refusedBusy : ListingFailure::refused,
                    message->text.empty() ? listingRefusedText : std::string_view(message->text));
    }
    if (!result || result->type != Type::Object)
        return fail(ListingFailure::invalid, listingInvalidText);

    const auto hostNow = integralIn(findMember(*result, "hostNowUnixMilliseconds"), 0, largestExactInteger);
    std::vector<std::uint32_t> workspaces;
    bool workspacesValid = false;
    if (hostNow) {
        const Value* listed = findMember(*result, "workspaces");
        if (listed && (listed->type != Type::Array || listed->items.size() > maxListedWorkspaces))
            return fail(ListingFailure::invalid, listingInvalidText);
        // An absent list or a bad number only clears the flag, while a list of the wrong type or
        // length has already failed above. The flag is needed below to choose between two failure
        // texts.
        workspacesValid = listed != nullptr;
        if (listed) {
            std::unordered_set<std::uint32_t> seen;
            for (const Value& item : listed->items) {
                const auto number = integralIn(&item, 1, 4294967295.0);
                if (!number || !seen.insert(static_cast<std::uint32_t>(*number)).second) {
                    workspacesValid = false;
                    break;
                }
                workspaces.push_back(static_cast<std::uint32_t>(*number));
            }
        }
    }
    const Value* structure = findMember(*result, "structureRevisions");
    const Value* panes = findMember(*result, "paneRevisions");
    // The text asking for a host update is used only when the clock and workspace list are sound.
    // An answer that is broken in those parts gets the general text instead.
    if (hostNow && workspacesValid && (!structure || !panes))
        return fail(ListingFailure::invalid, listingLacksRevisionsText);

    std::vector<std::uint64_t> revisions;
    bool revisionsValid = structure && structure->type == Type::Array;
    if (revisionsValid && !structure->items.empty() && structure->items.size() <= maxListedWorkspaces) {
        for (const Value& item : structure->items) {
            const auto revision = decimalRevision(item);
            if (!revision) {
                revisionsValid = false;
                break;
            }
            revisions.push_back(*revision);
        }
    } else if (revisionsValid && !structure->items.empty()) {
        revisionsValid = false; // too long to read
    }
    auto paneMap = panes ? paneRevisionsOf(*panes) : std::nullopt;
    // Equal lengths matter beyond this check: refresh pairs the two lists by index. Two empty
    // lists are accepted.
    if (!hostNow || !workspacesValid || !revisionsValid || revisions.size() != workspaces.size() || !paneMap)
        return fail(ListingFailure::invalid, listingInvalidText);

    // Nothing is stored before this point, so an invalid answer cannot leave a mixture of old and
    // new values. Marking the listing dirty makes the next refresh run even if its stamp has not
    // changed.
    answerState = 1;
    answered = true;
    failureKind = ListingFailure::none;
    failureText.clear();
    hostNowMilliseconds = static_cast<std::uint64_t>(*hostNow);
    answeredAt = nowUnixMilliseconds;
    workspaceNumbers = std::move(workspaces);
    structureRevisions = std::move(revisions);
    paneRevisions = std::move(*paneMap);
    instances = readHostInstances(findMember(*result, "instances"));
    dirty = true;
    complete = false;
    return 1;
}

int HostListing::refresh(const Protocol::Sync::ClientConnection& connection, std::uint64_t stamp,
                         std::uint64_t nowUnixMilliseconds)
{
    if (!answered || answerState != 1 || (!dirty && stamp == lastStamp))
        return 0;
    const auto& held = connection.heldStructures;
    // Workspaces the connection no longer holds must leave the cache, or they would stay in the
    // tree.
    std::erase_if(cache, [&](const auto& entry) { return !held.contains(entry.first); });
    for (const auto& [number, record] : held) {
        // Returning 2 here or below leaves the tree, the stamp and the dirty flag as they were, so
        // a repeated call tries again. Records already decoded stay cached.
        if (number == 0)
            return 2;
        if (auto cached = cache.find(number); cached != cache.end() && cached->second.structureRevision == record.revision)
            continue;
        std::optional<TreeWorkspace> workspace = decodeWorkspaceStructure(record.bytes);
        if (!workspace)
            return 2;
        // The revision comes from the record around the bytes. Both the cache test above and the
        // completeness test below compare it.
        workspace->structureRevision = record.revision;
        cache.insert_or_assign(number, std::move(*workspace));
    }

    std::vector<TreeWorkspace> chosen;
    chosen.reserve(cache.size());
    for (const auto& [number, workspace] : cache) {
        // Until the listing has been complete once, only workspaces named in the answer are shown.
        // Later rebuilds include every held workspace, such as one created after the answer.
        if (everComplete || std::find(workspaceNumbers.begin(), workspaceNumbers.end(), number) != workspaceNumbers.end())
            chosen.push_back(workspace);
    }
    ++generation;
    // Moves the host's clock forward by the local time passed since the answer. With a host time
    // of 10000 taken at local 5000, local 5300 gives 10300. A local clock that has gone back adds
    // nothing.
    const std::uint64_t hostNow =
        hostNowMilliseconds + (nowUnixMilliseconds > answeredAt ? nowUnixMilliseconds - answeredAt : 0);
    // The first listed entry of each pane counts, as for the connection's own look-up.
    std::unordered_map<Protocol::Sync::ID128, const Protocol::Sync::ListedPane*, ID128Hash> listed;
    listed.reserve(connection.listedPanes.size());
    for (const Protocol::Sync::ListedPane& pane : connection.listedPanes)
        listed.emplace(pane.pane, &pane);
    bool everyPaneFound = true;
    // Facts from the listed panes are preferred, and a pane listed without facts falls back to its
    // open channel. Each miss, including a zero id, also clears the outer flag, so that flag has
    // its meaning only after the tree has been assembled.
    const PaneFactsLookup lookup = [&](Protocol::Sync::ID128 hostPane) {
        FoundPane found;
        if (!hostPane.isZero()) {
            const auto entry = listed.find(hostPane);
            if (entry != listed.end() && entry->second->facts) {
                found.facts = *entry->second->facts;
                found.status = entry->second->status;
            } else if (const std::uint32_t channel = connection.handleForPane(hostPane); channel != 0) {
                if (const Protocol::Sync::PaneFacts* facts = connection.paneFacts(channel)) {
                    found.facts = *facts;
                    found.status = connection.paneStatus(channel);
                }
            }
        }
        everyPaneFound = everyPaneFound && found.facts.has_value();
        return found;
    };
    tree = assembleSessionTree(std::move(chosen), generation, hostNow, lookup);
    // Set after the assembly because assigning the tree replaces it as a whole.
    tree.instances = instances;

    bool whole = everyPaneFound;
    for (std::size_t i = 0; whole && i < workspaceNumbers.size(); ++i) {
        const auto cached = cache.find(workspaceNumbers[i]);
        // A newer revision also satisfies the wait: when 7 is awaited, 6 leaves the listing
        // incomplete and 8 completes it.
        whole = cached != cache.end() && cached->second.structureRevision >= structureRevisions[i];
    }
    // Each awaited session must appear on some pane of the new tree with facts at least that
    // recent. An empty map adds no condition.
    for (const auto& [session, revision] : paneRevisions) {
        if (!whole)
            break;
        bool arrived = false;
        for (const TreeWorkspace& workspace : tree.workspaces)
            for (const TreeWindow& window : workspace.windows)
                for (const TreeTab& tab : window.tabs)
                    for (const TreePane& pane : tab.panes)
                        arrived = arrived || (pane.sessionNumber == session && pane.facts.revision >= revision);
        whole = arrived;
    }
    complete = whole;
    lastStamp = stamp;
    // Once set, this stays set across later answers, and the wider choice of workspaces above
    // takes effect from the next rebuild.
    everComplete = everComplete || complete;
    dirty = false;
    return 1;
}

} // namespace Halcyrune::Session
