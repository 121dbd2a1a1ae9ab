/*
 * Turns several notification and progress sequences into shared terminal state and client calls.
 * OSC 9, 777 and 99 all end in dispatchNotification, the last after KittyNotificationAssembler has
 * joined its chunks; OSC 9 also carries progress, a directory and prompt marks. Progress from OSC
 * 9 and OSC 666 meets in progressHint and progressPercent and goes out through publishProgress. A
 * dispatched notification leaves its texts on the terminal for unseenAttention until
 * markAttentionSeen clears them.
 */
#include "osc/Notifications.h"

#include "codec/Base64.h"
#include "osc/Characters.h"
#include "osc/ShellIntegration.h"
#include "osc/WorkingDirectory.h"
#include "platform/ASCIICase.h"
#include "text/BannerText.h"
#include "text/RowMeta.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <array>

namespace Halcyrune {

namespace OSC {

namespace {

constexpr std::size_t notificationTextLimit = 255;
constexpr std::size_t encodedChunkLimit = 340;
constexpr Ticks openNotificationLifetime = 1800; // 30 seconds
constexpr std::size_t propertyListLimit = 4092;
constexpr int displayColumns = 120;

// The decimal digits at the start of the text, saturating at 255, and how many there were.
std::pair<std::int32_t, std::size_t> leadingNumber(std::string_view text)
{
    std::int32_t value = 0;
    std::size_t count = 0;
    while (count < text.size() && isDigit(text[count])) {
        // Saturating at every step keeps the product small, so a digit run of any length cannot
        // overflow.
        value = std::min(value * 10 + (text[count] - '0'), 255);
        ++count;
    }
    return {value, count};
}

// Reads "state;percent": "1;50" is state 1 at 50, and "1;250" is held to 100. A state of 5 or more
// counts as 0, which clears the progress.
void progressReport(Terminal& terminal, std::string_view text)
{
    auto [state, digits] = leadingNumber(text);
    if (state >= 5)
        state = 0;
    std::int32_t value = -1;
    const std::string_view rest = text.substr(digits);
    if (rest.size() >= 2 && rest[0] == ';' && isDigit(rest[1]))
        value = std::min(leadingNumber(rest.substr(1)).first, 100);
    if (state == 0) {
        terminal.progressHint = -1;
        terminal.progressPercent = -1;
        publishProgress(terminal, 0, -1);
        return;
    }
    terminal.progressHint = state;
    // A missing percentage is stored as 0 here but published as -1, so the window can tell it from
    // a real 0.
    terminal.progressPercent = value < 0 ? 0 : value;
    publishProgress(terminal, static_cast<std::uint8_t>(state), value);
}

void reportedDirectory(Terminal& terminal, std::string_view directory)
{
    if (!capabilityAllowed(terminal, Capability::setWorkingDirectory))
        return;
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"')
        directory = directory.substr(1, directory.size() - 2);
    setCurrentDirectory(terminal, directory);
    // The client is given the directory as the terminal now holds it, not the text received, so
    // this must follow setCurrentDirectory.
    if (ShellClient* shell = terminal.shellClient.get())
        shell->setCurrentDirectory(terminal.paneDirectory.view());
}

// Appends a chunk to an OSC 99 text, which never grows past its limit nor splits a character.
void appendChunk(std::string& field, std::string_view text)
{
    if (field.size() >= KittyNotificationAssembler::textLimit)
        return;
    // Takes up to four bytes more than fit, so that the cut below can see whether the limit falls
    // inside a character. The early return above keeps the subtraction from wrapping.
    field.append(text.substr(0, KittyNotificationAssembler::textLimit + 4 - field.size()));
    field.resize(VT::cutAtCharacterBoundary(field, KittyNotificationAssembler::textLimit).size());
}

// The defaults describe a message without metadata: a complete, plain title. occasion is optional
// so that a later chunk that does not name one leaves the earlier choice alone.
struct KittyMetadata {
    std::string identifier;
    std::uint8_t payload = 0; // 0 title, 1 body, 2 close, 3 query, 4 anything else
    bool done = true;
    bool encoded = false;
    std::optional<std::uint8_t> occasion;
};

// Reads ":"-separated items of the form letter, "=", value. Other items and unknown letters are
// skipped, and a repeated key replaces the earlier value.
KittyMetadata parseKittyMetadata(std::string_view metadata)
{
    KittyMetadata parsed;
    for (std::string_view rest = metadata; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const std::string_view item = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (item.size() < 2 || item[1] != '=')
            continue;
        const std::string_view value = item.substr(2);
        switch (item[0]) {
        case 'i':
            parsed.identifier.clear();
            for (char c : value) {
                // The identifier is echoed in the reply to a query, so control characters and the
                // separators ":" and ";" must not get into it.
                const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-'
                    || c == '.' || c == '_';
                if (kept && parsed.identifier.size() < KittyNotificationAssembler::identifierLimit)
                    parsed.identifier += c;
            }
            break;
        case 'p':
            parsed.payload = value == "title" ? 0 : value == "body" ? 1 : value == "close" ? 2 : value == "?" ? 3 : 4;
            break;
        case 'd':
            parsed.done = value != "0";
            break;
        case 'e':
            parsed.encoded = value == "1";
            break;
        case 'o':
            parsed.occasion = value == "unfocused" ? 1 : value == "invisible" ? 2 : 0;
            break;
        default:
            break;
        }
    }
    return parsed;
}

// A separator a notification text should not end with.
std::size_t trailingSeparatorLength(std::string_view text)
{
    static constexpr std::string_view separators[] = {" ", ",", "-", ":", ";", "|", "\xE2\x80\x93", "\xE2\x80\x94",
                                                      "\xC2\xB7"};
    for (std::string_view separator : separators)
        if (text.ends_with(separator))
            return separator.size();
    return 0;
}

// Strips trailing separators one at a time, so "Done -" loses the dash, then the space. A text
// made up of separators alone is shown unstripped instead of vanishing. The width bound is applied
// last, to what remains.
std::string displayText(std::string_view text)
{
    const std::string sanitized = Title::sanitizedBannerText(text, Title::LevelMarks::off);
    std::string_view trimmed = sanitized;
    while (const std::size_t length = trailingSeparatorLength(trimmed))
        trimmed.remove_suffix(length);
    return Title::boundedBannerText(trimmed.empty() ? std::string_view(sanitized) : trimmed, displayColumns);
}

std::string_view withoutFinalStop(std::string_view text)
{
    // A single stop is ignored when texts are compared, while an ellipsis written as dots is kept.
    if (text.ends_with('.') && !text.ends_with(".."))
        text.remove_suffix(1);
    return text;
}

// OSC 666 property values: a whole decimal number within its range, -1 for anything else.
std::int32_t propertyValue(std::string_view text, std::int32_t lowest, std::int32_t highest)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit))
        return -1;
    // leadingNumber saturates at 255, so the range must end below that for larger numbers to be
    // rejected: "300" reads as 255 and fails a limit of 100.
    const std::int32_t value = leadingNumber(text).first;
    return value >= lowest && value <= highest ? value : -1;
}

} // namespace

// Collects chunks by identifier and returns the notification once a chunk is marked done. Open
// entries sit in the first count slots, the most recently extended last. Chunks without an
// identifier share the empty one.
std::optional<KittyNotification> KittyNotificationAssembler::accept(std::string_view payload, std::optional<Ticks> now)
{
    // Closes the gap by moving later entries down, which keeps their order, then resets the freed
    // last slot.
    const auto drop = [this](std::size_t index) {
        std::move(entries + index + 1, entries + count, entries + index);
        entries[--count] = Open {};
    };
    if (now) {
        // Runs backwards because drop shifts the later entries down; going forwards would skip the
        // one after a dropped entry. An entry begun without a time does not expire.
        for (std::size_t i = count; i-- > 0;)
            if (entries[i].started && static_cast<Ticks>(*now - *entries[i].started) > openNotificationLifetime)
                drop(i);
    }
    const std::size_t semicolon = payload.find(';');
    const KittyMetadata metadata = parseKittyMetadata(semicolon == std::string_view::npos ? std::string_view()
                                                                                          : payload.substr(0, semicolon));
    const std::string_view text = semicolon == std::string_view::npos ? payload : payload.substr(semicolon + 1);

    std::size_t found = count;
    for (std::size_t i = 0; i < count; ++i)
        if (entries[i].identifier == metadata.identifier)
            found = i;
    if (metadata.payload == 2) {
        if (found < count)
            drop(found);
        return std::nullopt;
    }
    // Queries and unknown payload types must not touch an open entry of the same identifier.
    if (metadata.payload > 2)
        return std::nullopt;

    Open entry;
    // The entry is taken out and, if still unfinished, put back at the end. It keeps its first
    // start time, so further chunks do not extend its lifetime.
    if (found < count) {
        entry = std::move(entries[found]);
        drop(found);
    } else {
        entry.identifier = metadata.identifier;
        entry.started = now;
    }
    if (metadata.occasion)
        entry.occasion = *metadata.occasion;
    std::string& field = metadata.payload == 0 ? entry.title : entry.body;
    if (!metadata.encoded) {
        appendChunk(field, text);
    } else {
        // 340 characters of base64 decode to 255 bytes, and the buffer has 3 to spare. As 340 is a
        // multiple of 4, the cut falls between groups. A chunk that fails to decode adds nothing,
        // but its done flag still counts.
        std::array<std::uint8_t, encodedChunkLimit / 4 * 3 + 3> decoded;
        if (const auto bytes = Codec::base64Decode(text.substr(0, encodedChunkLimit), decoded))
            appendChunk(field, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    if (metadata.done) {
        if (entry.title.empty() && entry.body.empty())
            return std::nullopt;
        return KittyNotification {std::move(entry.identifier), std::move(entry.title), std::move(entry.body),
                                  entry.occasion};
    }
    // When full, the entry at the front, the one longest without a new chunk, gives way.
    if (count == openLimit)
        drop(0);
    entries[count++] = std::move(entry);
    return std::nullopt;
}

// The attention state and bellCount are updated whether or not a shell client is there to show the
// notification. The client gets the same shortened texts that are stored.
void dispatchNotification(Terminal& terminal, const NotificationRequest& request)
{
    if (!capabilityAllowed(terminal, Capability::postNotification))
        return;
    NotificationRequest cut = request;
    cut.title = VT::cutAtCharacterBoundary(request.title, notificationTextLimit);
    cut.body = VT::cutAtCharacterBoundary(request.body, notificationTextLimit);
    terminal.notificationAttention = true;
    // A text that cannot be stored leaves the attention texts empty rather than stale.
    if (!terminal.attentionTitle.tryAssign(cut.title))
        (void)terminal.attentionTitle.tryAssign({});
    if (!terminal.attentionBody.tryAssign(cut.body))
        (void)terminal.attentionBody.tryAssign({});
    ++terminal.bellCount;
    if (ShellClient* shell = terminal.shellClient.get())
        shell->postNotificationRequest(cut);
}

// The window hears each report with the raw value, even a repeated one. The stored copy turns -1
// into 0, and only a change in it advances progressGeneration and redraws.
void publishProgress(Terminal& terminal, std::uint8_t state, std::int32_t value)
{
    WindowClient* window = terminal.windowClient.get();
    if (window)
        window->reportProgress(state, value);
    const auto counted = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    if (state == terminal.progressState && counted == terminal.progressValue)
        return;
    terminal.progressState = state;
    terminal.progressValue = counted;
    ++terminal.progressGeneration;
    if (window)
        window->invalidate();
}

// The leading number picks the meaning, and whatever matches no form is shown as a notification:
// "42 tests passed" is a text, not a command.
void handleOSC9(Terminal& terminal, std::string_view payload)
{
    if (payload.empty() || payload == "9")
        return;
    if (payload.starts_with("9;")) {
        reportedDirectory(terminal, payload.substr(2));
        return;
    }
    if (payload == "12" || payload.starts_with("12;")) {
        setPromptMark(terminal, RowMark::promptStart);
        recordPendingPromptMark(terminal);
        return;
    }
    if (payload.starts_with("4;")) {
        // "4;" without a digit after it is dropped rather than shown as text.
        if (payload.size() > 2 && isDigit(payload[2]))
            progressReport(terminal, payload.substr(2));
        return;
    }
    dispatchNotification(terminal, NotificationRequest {{}, payload, {}, NotificationOccasion::always});
}

void handleOSC777(Terminal& terminal, std::string_view payload)
{
    constexpr std::string_view notify = "notify;";
    if (!payload.starts_with(notify)) {
        // Other modules go to the fallback client, cut at the first null character if there is
        // one.
        if (OSCFallbackClient* fallback = terminal.oscFallbackClient.get())
            fallback->unhandledOSC(777, payload.substr(0, payload.find('\0')));
        return;
    }
    const std::string_view rest = payload.substr(notify.size());
    // Only the first ";" splits, so "notify;Build;ok;3 s" has the title "Build" and the body "ok;3
    // s". Without one the whole rest is the title.
    const std::size_t semicolon = rest.find(';');
    const std::string_view title = rest.substr(0, semicolon);
    const std::string_view body = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (title.empty() && body.empty())
        return;
    dispatchNotification(terminal, NotificationRequest {title, body, {}, NotificationOccasion::always});
}

void handleKittyNotification(Terminal& terminal, std::string_view payload)
{
    const std::size_t semicolon = payload.find(';');
    if (semicolon != std::string_view::npos) {
        const KittyMetadata metadata = parseKittyMetadata(payload.substr(0, semicolon));
        // A query is answered before the assembler is involved, since accept would discard it.
        if (metadata.payload == 3) {
            const std::string reply =
                "\x1b]99;i=" + metadata.identifier + ":p=?;p=title,body:o=always,unfocused,invisible\x1b\\";
            respond(terminal, Capability::reportState, std::span<const char>(reply.data(), reply.size()));
            return;
        }
    }
    const std::optional<KittyNotification> done = terminal.kittyNotifications.accept(payload, terminalNow(terminal));
    if (!done)
        return;
    dispatchNotification(terminal, NotificationRequest {done->title, done->body, done->identifier,
                                                        static_cast<NotificationOccasion>(done->occasion)});
}

void handleOSC666(Terminal& terminal, std::string_view payload)
{
    if (terminal.replies.oscTerminatedByBell || payload.empty())
        return;
    // Counts characters, not bytes, by leaving out UTF-8 continuation bytes.
    const auto characters = std::count_if(payload.begin(), payload.end(),
                                          [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; });
    if (static_cast<std::size_t>(characters) > propertyListLimit)
        return;
    constexpr std::string_view hintName = "vte.progress.hint";
    constexpr std::string_view valueName = "vte.progress.value";
    // The loop changes the properties in place. Comparing with these copies afterwards publishes
    // at most once per sequence, however many items it held.
    const std::int32_t hintBefore = terminal.progressHint;
    const std::int32_t valueBefore = terminal.progressPercent;
    bool queried = false;
    for (std::string_view rest = payload;;) {
        const std::size_t end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        // The first operator decides, so a value may itself contain "=", "?" or "!". Items with
        // "!" fall through without effect.
        const std::size_t op = item.find_first_of("=?!");
        if (op == std::string_view::npos) {
            // A bare name resets its property; a name ending in "." every property it begins.
            const bool group = item.ends_with('.');
            if (item == hintName || (group && hintName.starts_with(item)))
                terminal.progressHint = -1;
            if (item == valueName || (group && valueName.starts_with(item)))
                terminal.progressPercent = -1;
        } else if (item[op] == '=') {
            const std::string_view name = item.substr(0, op);
            const std::string_view value = item.substr(op + 1);
            if (name == valueName)
                terminal.progressPercent = propertyValue(value, 0, 100);
            else if (name == hintName)
                terminal.progressHint = propertyValue(value, 1, 4);
        } else if (item[op] == '?' && op + 1 == item.size()) {
            queried = true;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (terminal.progressHint != hintBefore || terminal.progressPercent != valueBefore) {
        const std::int32_t value = terminal.progressPercent;
        // Without a value there is no progress to show, so the state is 0 even if a hint is set. A
        // value without a hint counts as state 1: "vte.progress.value=40" alone publishes 1 and
        // 40.
        const std::int32_t state = value == -1 ? 0 : terminal.progressHint == -1 ? 1 : terminal.progressHint;
        publishProgress(terminal, static_cast<std::uint8_t>(state), value);
    }
    // Several queries in one sequence get a single reply, after the changes have been published.
    if (queried)
        respond(terminal, Capability::reportState, "\x1b]666\x1b\\");
}

// Avoids an empty heading and a repeated line: a lone body moves up to be the title, and a body
// that says the same as the title is dropped, as with "Build done" and "build done."
ResolvedNotification resolveNotificationDisplay(std::string_view title, std::string_view body)
{
    ResolvedNotification resolved {displayText(title), displayText(body), false};
    if (resolved.title.empty()) {
        resolved.title = std::move(resolved.body);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        resolved.body.clear();
    } else if (PAL::equalsIgnoringASCIICase(withoutFinalStop(resolved.title), withoutFinalStop(resolved.body))) {
        resolved.body.clear();
    }
    resolved.hasTitle = !resolved.title.empty();
    return resolved;
}

void oscH_notification(Terminal& terminal, std::string_view text)
{
    handleOSC9(terminal, text);
}

void oscH_kittyNotification(Terminal& terminal, std::string_view text)
{
    handleKittyNotification(terminal, text);
}

void oscH_progressProperties(Terminal& terminal, std::string_view text)
{
    handleOSC666(terminal, text);
}

void oscH_urxvtModule(Terminal& terminal, std::string_view text)
{
    handleOSC777(terminal, text);
}

} // namespace OSC

// Either output may be null when the caller does not need it, and a null terminal reads as state 0
// and value 0.
void getProgress(const Terminal* terminal, std::uint8_t* state, std::uint8_t* value)
{
    if (state)
        *state = terminal ? terminal->progressState : 0;
    if (value)
        *value = terminal ? terminal->progressValue : 0;
}

// Take the texts before calling markAttentionSeen, which empties them.
UnseenAttention unseenAttention(const Terminal* terminal)
{
    if (!terminal)
        return {};
    return {terminal->bellPending, terminal->notificationAttention, terminal->attentionTitle.view(),
            terminal->attentionBody.view()};
}

// Returns true only if there was something to clear. bellCount advances here too, so it marks a
// change of the attention state and is not a plain count of notifications.
bool markAttentionSeen(Terminal& terminal)
{
    if (!terminal.bellPending && !terminal.notificationAttention)
        return false;
    terminal.bellPending = false;
    terminal.notificationAttention = false;
    (void)terminal.attentionTitle.tryAssign({});
    (void)terminal.attentionBody.tryAssign({});
    ++terminal.bellCount;
    return true;
}

} // namespace Halcyrune
