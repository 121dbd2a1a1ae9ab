/*
 * Keeps two records of what runs in the pane: program statuses from OSC 7501 and the nested
 * contexts of the start/end protocol. The handlers pass a payload to applyProgramStatus or
 * applyContext, which parse and check it, change the store, and return true if they did; then
 * activityChanged steps the terminal's counters. Both build the new record before they touch the
 * store, so a rejected payload leaves it as it was. The two grammars differ in strictness: a
 * status is dropped whole for certain bad fields, while a context loses the bad field alone.
 */
#include "osc/ProgramStatus.h"

#include "codec/Base64.h"
#include "osc/Dispatch.h"
#include "text/BannerText.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace Halcyrune::OSC {

namespace {

constexpr std::int32_t collectedLimit = 4092;
constexpr std::size_t payloadLimit = 4087;
constexpr std::size_t keyLimit = 16;
constexpr std::size_t statusIdLimit = 128;
constexpr std::size_t segmentLimit = 32;
constexpr std::size_t segmentCount = 8;
constexpr std::size_t appLimit = 32;
// 192 title bytes make 64 groups of three and so 256 base64 characters. For messages, 2048 bytes
// need 683 groups, hence 2732.
constexpr std::size_t encodedTitleLimit = 256;
constexpr std::size_t encodedMessageLimit = 2732;
constexpr std::size_t titleLimit = 192;
constexpr std::size_t messageLimit = 2048;

constexpr std::size_t contextPayloadLimit = 16384;
// Counts the id after its escapes are undone.
constexpr std::size_t contextIdLimit = 64;
// Exclusive, unlike the limits above: a value may have at most 255 bytes.
constexpr std::size_t contextValueLimit = 256;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits, "+", "-", "." and "_": the characters of names and id segments.
bool isNameCharacter(char c)
{
    return isAlphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

// Accepts 1 to limit characters; empty text is not a name.
bool isName(std::string_view text, std::size_t limit)
{
    return !text.empty() && text.size() <= limit && std::all_of(text.begin(), text.end(), isNameCharacter);
}

// An id is a path of one to eight names joined by "/", each up to 32 characters and 128 in total.
// "build/test" passes; "a//b" and "/a" fail because an empty segment is not a name.
bool validIdentifier(std::string_view id)
{
    if (id.empty() || id.size() > statusIdLimit || id.back() == '/')
        return false;
    std::size_t segments = 0;
    while (true) {
        const std::size_t slash = id.find('/');
        if (!isName(id.substr(0, slash), segmentLimit) || ++segments > segmentCount)
            return false;
        if (slash == std::string_view::npos)
            return true;
        id.remove_prefix(slash + 1);
    }
}

// Well-formed UTF-8 without C0 or C1 controls.
bool printableUTF8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const Title::detail::DecodedCodePoint decoded = Title::detail::decodeBannerCodePoint(text, at);
        // Refuses DEL (0x7F) as well as the two control ranges. Empty text passes.
        if (!decoded.valid || decoded.codePoint < 0x20 || (decoded.codePoint >= 0x7F && decoded.codePoint <= 0x9F))
            return false;
        at += decoded.length;
    }
    return true;
}

// Yields nothing for bad base64, for text over the limit and for text that is not printable UTF-8.
std::optional<std::string> decodedText(std::string_view encoded, std::size_t limit)
{
    if (std::any_of(encoded.begin(), encoded.end(), [](char c) { return static_cast<std::uint8_t>(c) < '+'; }))
        return std::nullopt;
    // Decoding works in groups of three, so an encoded text within its limit can come out slightly
    // too long: 2732 characters may hold 2049 bytes. The three spare bytes let that result fit,
    // and the size check then refuses it.
    std::string bytes(limit + 3, '\0');
    const auto decoded = Codec::base64Decode(
        encoded, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    if (!decoded || decoded->size() > limit)
        return std::nullopt;
    // Cuts the zero filling off; this relies on the decoder writing from the start of the buffer.
    bytes.resize(decoded->size());
    if (!printableUTF8(bytes))
        return std::nullopt;
    return bytes;
}

// The fields of one OSC 7501 payload as the grammar leaves them.
struct StatusFields {
    // The views point into the payload and are valid only while it lives; title and message own
    // their decoded text. An optional tells a missing field from an empty one, which matters for
    // the id: a missing one is accepted, an empty one drops the command.
    std::optional<std::string_view> id;
    std::optional<std::string_view> state;
    std::optional<std::string_view> progress;
    std::optional<std::string_view> kind;
    std::string_view app;
    std::optional<std::string> title;
    std::optional<std::string> message;
};

bool valueCharacter(char c)
{
    return isAlphanumeric(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

// One key and value; false when the whole command must be dropped.
bool takeField(StatusFields& fields, std::string_view key, std::string_view value)
{
    if (key.size() > keyLimit)
        return false;
    // These sizes are checked before the characters, so an oversized field drops the command even
    // if its characters would have made it be ignored.
    if ((key == "id" && value.size() > statusIdLimit) || (key == "app" && value.size() > appLimit)
        || (key == "title" && value.size() > encodedTitleLimit) || (key == "msg" && value.size() > encodedMessageLimit))
        return false;
    // Only the segment lengths and their number are checked here. The characters are checked by
    // validIdentifier once the fields are read, so a later id can replace a malformed one: "id=a
    // b:id=ok:state=idle" is stored under "ok".
    if (key == "id") {
        std::size_t segments = 0;
        for (std::string_view rest = value;;) {
            const std::size_t slash = rest.find('/');
            if (rest.substr(0, slash).size() > segmentLimit || ++segments > segmentCount)
                return false;
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        fields.id = value;
        return true;
    }
    // A field with a malformed key or value is skipped, not fatal, and an earlier value for the
    // same key stands. Among repeated good fields the last wins.
    if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })
        || !std::all_of(value.begin(), value.end(), valueCharacter))
        return true;
    if (key == "state") {
        fields.state = value;
    } else if (key == "progress") {
        fields.progress = value;
    } else if (key == "kind") {
        fields.kind = value;
    } else if (key == "app") {
        // A value that is no name, such as "a/b", resets the app to empty, even if an earlier
        // field had set one.
        fields.app = isName(value, appLimit) ? value : std::string_view();
    } else if (key == "title" || key == "msg") {
        // Text that cannot be decoded drops the whole command, so no status appears with its title
        // or message missing.
        std::optional<std::string> text = decodedText(value, key == "title" ? titleLimit : messageLimit);
        if (!text)
            return false;
        (key == "title" ? fields.title : fields.message) = std::move(text);
    }
    return true;
}

// Gives 0 to 100, or -1 for no usable progress: a missing or empty value, a non-digit, or a number
// above 100.
std::int32_t progressOf(std::optional<std::string_view> text)
{
    if (!text || text->empty() || !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    std::int32_t value = 0;
    for (char c : *text)
        value = std::min(value * 10 + (c - '0'), 1000);
    return value <= 100 ? value : -1;
}

// A missing kind compares unequal to each name, so it gives none, as an unknown one does.
BlockedKind blockedKindOf(std::optional<std::string_view> kind)
{
    if (kind == "permission")
        return BlockedKind::permission;
    if (kind == "question")
        return BlockedKind::question;
    if (kind == "auth")
        return BlockedKind::auth;
    return BlockedKind::none;
}

// "a/b" lies within "a", but "ab" does not, because the character after the prefix must be a
// slash. The size test comes first so that this character exists.
bool idWithin(std::string_view id, std::string_view ancestor)
{
    return id == ancestor || (id.size() > ancestor.size() && id.starts_with(ancestor) && id[ancestor.size()] == '/');
}

// Without an id every status goes; with one, that status and those below it. Returns false when
// nothing matched, so that clearing an empty store is not reported as a change.
bool clearStatuses(ProgramStatusStore& store, std::optional<std::string_view> id)
{
    FallibleVector<ProgramStatus>& statuses = store.statuses;
    const auto removed = std::remove_if(statuses.begin(), statuses.end(), [&](const ProgramStatus& status) {
        return !id || idWithin(status.id.view(), *id);
    });
    const bool any = removed != statuses.end();
    statuses.erase(removed, statuses.end());
    return any;
}

// Puts a status at the end of the store, replacing one with the same id, so the order runs from
// the longest untouched to the latest. Statuses sent without an id share the empty id and replace
// each other.
bool storeStatus(ProgramStatusStore& store, const StatusFields& fields, ProgramState state)
{
    ProgramStatus status;
    if (!status.id.tryAssign(fields.id.value_or(std::string_view())) || !status.app.tryAssign(fields.app)
        || !status.title.tryAssign(fields.title ? std::string_view(*fields.title) : std::string_view())
        || !status.message.tryAssign(fields.message ? std::string_view(*fields.message) : std::string_view()))
        return false;
    status.state = state;
    // Progress given with another state is dropped, and so is a kind given without blocked;
    // validStatus demands the same pairing.
    if (state == ProgramState::working || state == ProgramState::blocked)
        status.progress = progressOf(fields.progress);
    if (state == ProgramState::blocked)
        status.blockedKind = blockedKindOf(fields.kind);

    FallibleVector<ProgramStatus>& statuses = store.statuses;
    // Reserved before anything is erased, so a failed allocation leaves the old status in place.
    // The minimum suffices because a full store gives up an entry before the push.
    if (!statuses.tryReserve(std::min<std::uint64_t>(statuses.size() + 1, ProgramStatusStore::limit)))
        return false;
    const auto same = std::find_if(statuses.begin(), statuses.end(),
                                   [&](const ProgramStatus& existing) { return existing.id == status.id; });
    if (same != statuses.end())
        statuses.erase(same, same + 1);
    // Runs after the entry with the same id is gone, so updating a status in a full store evicts
    // nothing; a new id evicts the one at the front.
    if (statuses.size() >= ProgramStatusStore::limit)
        statuses.erase(statuses.begin(), statuses.begin() + 1);
    return static_cast<bool>(statuses.tryPushBack(std::move(status)));
}

// Applies the parser's rules to a finished status, whether it owns its texts or only views them.
// Progress of 50 is valid with working but not with done, where it must be -1; a blocked kind
// other than none needs the state blocked.
template <typename Status>
bool validStatus(const Status& status, std::string_view id, std::string_view app, std::string_view title,
                 std::string_view message)
{
    const bool progressing = status.state == ProgramState::working || status.state == ProgramState::blocked;
    return (id.empty() || validIdentifier(id)) && (app.empty() || isName(app, appLimit)) && title.size() <= titleLimit
        && printableUTF8(title) && message.size() <= messageLimit && printableUTF8(message)
        && status.state >= ProgramState::idle && status.state <= ProgramState::error
        && status.blockedKind <= BlockedKind::auth
        && (status.blockedKind == BlockedKind::none || status.state == ProgramState::blocked)
        && (status.progress == -1 || (progressing && status.progress >= 0 && status.progress <= 100));
}

// Context records -------------------------------------------------------------------------------

// The text with "\x3b" and "\x5c" (either case) turned back; nothing when another escape appears.
std::optional<std::string> unescapedContextText(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            result += text[at];
            continue;
        }
        // An escape takes four characters, so a backslash with fewer than three after it is
        // refused before code is read.
        if (text.size() - at < 4 || text[at + 1] != 'x')
            return std::nullopt;
        const std::string_view code = text.substr(at + 2, 2);
        if (code == "3b" || code == "3B")
            result += ';';
        else if (code == "5c" || code == "5C")
            result += '\\';
        else
            return std::nullopt;
        // Skips three of the four characters; the loop's own step takes the fourth. "a\x3bb"
        // becomes "a;b".
        at += 3;
    }
    return result;
}

// A key's position is cast to ContextField, so the order must be that of the enumeration. Fields
// up to sessionid belong to a start, those from exit on to an end.
constexpr std::array<std::string_view, contextFieldCount> contextKeys = {
    "type", "user", "hostname", "machineid", "bootid", "pid", "pidfdid", "comm", "cwd",
    "cmdline", "vm", "container", "targetuser", "targethost", "sessionid", "exit", "status", "signal",
};

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool fitsUnsigned64(std::string_view text)
{
    if (!allDigits(text))
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests whether another digit fits before adding it. With 1844674407370955161 read so far,
        // a 5 gives the largest 64-bit number and passes, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Checks the unescaped value: size and printability for each field, then the field's own rule.
bool contextValueValid(ContextField field, std::string_view value)
{
    if (value.size() >= contextValueLimit || !printableUTF8(value))
        return false;
    switch (field) {
    case ContextField::type: {
        static constexpr std::string_view types[] = {"vm", "app", "boot", "shell", "chpriv", "remote",
                                                     "elevate", "command", "service", "session", "container",
                                                     "subcontext"};
        return std::find(std::begin(types), std::end(types), value) != std::end(types);
    }
    case ContextField::machineid:
    case ContextField::bootid:
        // Fits 32 hexadecimal digits as well as the 36 characters of the form with four dashes.
        return value.size() >= 32 && value.size() <= 36 && std::all_of(value.begin(), value.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
               });
    case ContextField::pid:
    case ContextField::pidfdid:
        return fitsUnsigned64(value);
    case ContextField::cmdline:
        // The command line may be empty, unlike the fields of the default case.
        return true;
    case ContextField::exit:
        return value == "success" || value == "failure" || value == "crash" || value == "interrupt";
    case ContextField::status:
        // The digit and length tests come first, so stoi sees one to three digits and cannot
        // throw. "255" passes, "256" does not.
        return allDigits(value) && value.size() <= 3 && std::stoi(std::string(value)) < 256;
    case ContextField::signal:
        // "SIG" alone is too short; the plus and minus let names such as "SIGRTMIN+1" through.
        return value.size() > 3 && value.starts_with("SIG") && std::all_of(value.begin(), value.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+';
               });
    default:
        return !value.empty();
    }
}

} // namespace

// A status without an app of its own takes that of its nearest ancestor that has one, and at last
// that of the status with the empty id. For "a/b/c" it tries "a/b", then "a", then the empty id.
// The result views text in the store, or in the status itself, and must not outlive either.
std::string_view ProgramStatusStore::effectiveApp(const ProgramStatus& status) const
{
    if (!status.app.empty())
        return status.app.view();
    const auto appOf = [this](std::string_view id) -> std::string_view {
        for (const ProgramStatus& candidate : statuses)
            if (candidate.id.view() == id)
                return candidate.app.view();
        return {};
    };
    std::string_view id = status.id.view();
    for (std::size_t slash = id.rfind('/'); slash != std::string_view::npos && slash > 0; slash = id.rfind('/')) {
        id = id.substr(0, slash);
        const std::string_view app = appOf(id);
        // An ancestor that is stored without an app is passed over like one that is not stored.
        if (!app.empty())
            return app;
    }
    return status.id.empty() ? std::string_view() : appOf({});
}

// Picks the status with the highest state by the enumeration's order. Because of ">=", the later
// of two equals wins, which is the one stored more recently. Null when the store is empty;
// otherwise the pointer leads into the store and lasts only until that changes.
const ProgramStatus* ProgramStatusStore::primary() const
{
    const ProgramStatus* best = nullptr;
    for (const ProgramStatus& status : statuses)
        if (!best || status.state >= best->state)
            best = &status;
    return best;
}

bool validProgramStatus(const ProgramStatus& status)
{
    return validStatus(status, status.id.view(), status.app.view(), status.title.view(), status.message.view());
}

bool validProgramStatus(const ProgramStatusView& status)
{
    return validStatus(status, status.id, status.app, status.title, status.message);
}

// Reads "key=value" fields separated by colons, as in "id=build/test:state=working:progress=40".
// The state is required, and an unknown one changes nothing. True means the store changed; storing
// the same status again counts as a change too.
bool applyProgramStatus(ProgramStatusStore& store, std::string_view payload)
{
    if (payload.empty() || payload.size() > payloadLimit)
        return false;
    StatusFields fields;
    for (std::string_view rest = payload;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view field = rest.substr(0, colon);
        // Splits at the first "=", so the padding of a base64 value stays with it: "title=aGk="
        // has the value "aGk=", which decodes to "hi". A field without "=" is ignored.
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos
            && !takeField(fields, trimmed(field.substr(0, equals)), trimmed(field.substr(equals + 1))))
            return false;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    // Comes before the clear below: with a malformed id the command is dropped rather than
    // clearing something else.
    if (fields.id && !validIdentifier(*fields.id))
        return false;
    if (!fields.state)
        return false;
    const std::string_view state = *fields.state;
    if (state == "clear")
        return clearStatuses(store, fields.id);
    ProgramState value = ProgramState::none;
    if (state == "idle")
        value = ProgramState::idle;
    else if (state == "working")
        value = ProgramState::working;
    else if (state == "done")
        value = ProgramState::done;
    else if (state == "blocked")
        value = ProgramState::blocked;
    else if (state == "error")
        value = ProgramState::error;
    else
        return false;
    return storeStatus(store, fields, value);
}

// Called after an accepted change, so the counters stand still for ignored commands.
void activityChanged(Terminal& terminal)
{
    ++terminal.activityGeneration;
    ++terminal.statusGeneration;
}

void handleProgramStatus(Terminal& terminal, std::string_view payload)
{
    // A lone "?" asks whether the protocol is supported; it is answered by echoing it and touches
    // no status.
    if (payload == "?") {
        std::string reply = "\x1b]7501;?";
        reply += oscReplyTerminator(terminal);
        respond(terminal, Capability::reportState, std::span<const char>(reply.data(), reply.size()));
        return;
    }
    // Looks at the length the terminal recorded for its string, not at the payload, which
    // applyProgramStatus bounds itself.
    if (terminal.strings.stringLength > collectedLimit)
        return;
    if (applyProgramStatus(terminal.programStatuses, payload))
        activityChanged(terminal);
}

// Drops the statuses that claim something is still under way, working and blocked. Idle, done and
// error describe a result and remain. The counters move only if something was dropped.
void finishProgramActivity(Terminal& terminal)
{
    FallibleVector<ProgramStatus>& statuses = terminal.programStatuses.statuses;
    const auto removed = std::remove_if(statuses.begin(), statuses.end(), [](const ProgramStatus& status) {
        return status.state == ProgramState::working || status.state == ProgramState::blocked;
    });
    if (removed == statuses.end())
        return;
    statuses.erase(removed, statuses.end());
    activityChanged(terminal);
}

// Reads "start=ID" or "end=ID" followed by ";key=value" fields. A start opens a context on top of
// the open ones, an end closes a known one and keeps it as lastEnded. Splitting happens before
// unescaping, so a semicolon written as "\x3b" stays inside its value.
bool applyContext(ContextState& state, std::string_view payload)
{
    if (payload.size() > contextPayloadLimit)
        return false;
    const std::size_t firstEnd = payload.find(';');
    const std::string_view first = payload.substr(0, firstEnd);
    const bool start = first.starts_with("start=");
    if (!start && !first.starts_with("end="))
        return false;
    const std::optional<std::string> id = unescapedContextText(first.substr(start ? 6 : 4));
    // The id must be 1 to 64 printable ASCII characters. Bytes above 0x7F fail one of the two
    // comparisons, whether char is signed or not.
    if (!id || id->empty() || id->size() > contextIdLimit
        || std::any_of(id->begin(), id->end(), [](char c) { return c < 0x20 || c > 0x7E; }))
        return false;

    FallibleVector<Context>& open = state.open;
    Context* found = std::find_if(open.begin(), open.end(), [&](const Context& c) { return c.id.view() == *id; });
    const bool known = found != open.end();
    // An end for an id that is not open is ignored. The limit applies to new ids only, since
    // starting a known one again does not lengthen the list.
    if (!known && (!start || open.size() >= ContextState::openLimit))
        return false;
    Context record;
    // An end works on a copy of the open record, so lastEnded holds the fields of the start
    // together with exit, status and signal. A repeated start begins with an empty record, and the
    // earlier fields are lost.
    if (!start)
        record = *found;
    else if (!record.id.tryAssign(*id))
        return false;

    std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : payload.substr(firstEnd + 1);
    while (firstEnd != std::string_view::npos) {
        const std::size_t end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos) {
            const auto key = std::find(contextKeys.begin(), contextKeys.end(), item.substr(0, equals));
            const auto index = static_cast<std::size_t>(key - contextKeys.begin());
            // An unknown key yields the index contextFieldCount, which both branches refuse. A
            // start cannot set the result fields, nor an end change the descriptive ones.
            const bool accepted = start ? index <= static_cast<std::size_t>(ContextField::sessionid)
                                        : index >= static_cast<std::size_t>(ContextField::exit) && index < contextFieldCount;
            if (accepted) {
                const std::optional<std::string> value = unescapedContextText(item.substr(equals + 1));
                // A bad value costs that field alone; the record is still opened or ended.
                if (value && contextValueValid(static_cast<ContextField>(index), *value))
                    (void)record.fields[index].tryAssign(*value);
            }
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }

    // Reserved before the list changes, so a failure leaves it as it was. A known id needs no
    // reserve, as the erase below makes room; this also keeps found valid, which a reallocation
    // could break.
    if (start && !known && !open.tryReserve(open.size() + 1))
        return false;
    // Contexts opened after this one are nested in it and go with it. With a, b and c open,
    // "end=b" leaves a and records b as lastEnded, while c disappears; "start=b" leaves a and a
    // fresh b.
    if (known)
        open.erase(found, open.end());
    if (start)
        (void)open.tryPushBack(std::move(record));
    else
        state.lastEnded = std::move(record);
    return true;
}

void handleContext(Terminal& terminal, std::string_view payload)
{
    if (applyContext(terminal.contexts, payload))
        activityChanged(terminal);
}

void oscH_programStatus(Terminal& terminal, std::string_view text)
{
    handleProgramStatus(terminal, text);
}

void oscH_context(Terminal& terminal, std::string_view text)
{
    handleContext(terminal, text);
}

} // namespace Halcyrune::OSC
