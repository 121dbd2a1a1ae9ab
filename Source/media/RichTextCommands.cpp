/*
 * Parses the rich text commands sent to a terminal, carries them out and answers them with OSC
 * 7404 sequences. The key text becomes a Request, whose action then places or removes blocks,
 * manages the typography subscription, or queues a measurement or a font catalogue query. Queued
 * work sits in the terminal record's pendingMeasurements, where an entry is waiting, holds its
 * result or holds a failure. publishMeasurements sends what is finished and drops it, so code that
 * finishes or fails an entry has to call it afterwards. When respondBulk refuses a reply, the
 * entry stays queued for the next publish.
 */
#include "media/RichTextCommands.h"

#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Halcyrune::OSC::RichTextBlocks {

namespace {

using RichText::MeasurementFailure;
using RichText::PendingMeasurement;
using RichText::TerminalRecord;

// Elapsed time is compared in ticks, while clients are told the limit in milliseconds through T.
// The two agree only while a tick lasts a sixtieth of a second (120 / 60 = 2 seconds), so change
// them together.
constexpr Ticks timeoutTicks = 120;
constexpr unsigned timeoutMilliseconds = 2000;
// These capacities size the stack buffers given to snprintf. Text that does not fit is not sent,
// so a longer format string needs a larger buffer.
constexpr std::size_t reportCapacity = 1164;
constexpr std::size_t notificationCapacity = 192;
constexpr std::size_t catalogReplyLimit = 32768;
constexpr std::size_t graphemeChunk = 128;

// A key's bit is its position in keyLetters, which lets a set of keys fit one 32-bit mask. An
// unknown letter gives 0, and callers use that as the test for a foreign key.
std::uint32_t keyBit(char key)
{
    const std::size_t at = keyLetters.find(key);
    return at == std::string_view::npos ? 0 : 1u << at;
}

std::uint32_t keySet(std::string_view keys)
{
    std::uint32_t bits = 0;
    for (char key : keys)
        bits |= keyBit(key);
    return bits;
}

// The result is the letter's position in the list, which store then casts straight to an
// enumerator. The lists in readValue must therefore keep the order of the enumerators they stand
// for: "d" in "pqdscf" gives 2.
std::optional<std::uint8_t> letterOf(std::string_view value, std::string_view letters)
{
    if (value.size() != 1)
        return std::nullopt;
    const std::size_t at = letters.find(value[0]);
    if (at == std::string_view::npos)
        return std::nullopt;
    return static_cast<std::uint8_t>(at);
}

std::optional<std::uint8_t> flagOf(std::string_view value)
{
    if (value == "0")
        return 0;
    if (value == "1")
        return 1;
    return std::nullopt;
}

// Numbers separated by commas, each at most the maximum; no empty item, so no trailing comma.
template <std::size_t Capacity>
std::size_t numberList(std::string_view value, std::uint32_t maximum, std::uint32_t (&out)[Capacity])
{
    // 0 is the failure result, for a bad item as well as for one number more than the array holds;
    // numbers read before the failure remain in out. For "3," the second item is empty, decimal
    // refuses it, and the whole list fails.
    std::size_t count = 0;
    for (std::size_t at = 0;;) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        const auto number = decimal(value.substr(at, comma - at), maximum);
        if (!number || count == Capacity)
            return 0;
        out[count++] = *number;
        if (comma == value.size())
            return count;
        at = comma + 1;
    }
}

// Stores a value that was read; false when there was none.
template <class Field, class Value>
bool store(Field& field, std::optional<Value> value)
{
    if (!value)
        return false;
    field = static_cast<Field>(*value);
    return true;
}

// Reads one value into its field and returns false when the value is malformed or out of range.
// Rules that join several keys are not checked here, because keys may come in any order; parseKeys
// applies them after the last key.
bool readValue(Request& request, char key, std::string_view value)
{
    auto number = [&](std::uint32_t maximum) { return decimal(value, maximum); };
    switch (key) {
    case 'a': return store(request.action, letterOf(value, "pqdscf"));
    case 'i': return store(request.id, number(65535));
    case 'D': return store(request.revision, number(UINT32_MAX));
    case 'w': return store(request.width, number(1024));
    case 'h': return store(request.height, number(1024));
    case 'o': return store(request.overflow, letterOf(value, "wce"));
    // Alignments count from 1 (left); 0 is left for "not set".
    case 'j': {
        // "c" is at position 1 and is stored as 2.
        const auto letter = letterOf(value, "lcr");
        return store(request.alignment, letter ? std::optional<int>(*letter + 1) : std::nullopt);
    }
    case 'y': return store(request.verticalAlignment, letterOf(value, "tcb"));
    case 'k': return store(request.anchor, number(4096));
    case 'v': return store(request.viewport, number(4096));
    case 'E': return store(request.generation, number(UINT32_MAX));
    case 'b': return store(request.begin, number(UINT32_MAX));
    // A count of 0 is refused, since value_or(0) treats it like a value that did not parse.
    case 'n': return number(255).value_or(0) >= 1 && store(request.count, number(255));
    case 'r': {
        // One slot more than the limit lets a list that is too long be counted and refused rather
        // than cut short. Eight numbers make two rectangles; seven fail the test for a multiple of
        // four.
        std::uint32_t numbers[RichText::maximumVisibleRects * 4 + 1] = {};
        const std::size_t count = numberList(value, 1024, numbers);
        if (count == 0 || count % 4 != 0 || count > RichText::maximumVisibleRects * 4)
            return false;
        request.rectCount = static_cast<std::uint8_t>(count / 4);
        for (std::size_t r = 0; r < request.rectCount; ++r)
            request.rects[r] = {static_cast<std::uint16_t>(numbers[4 * r]), static_cast<std::uint16_t>(numbers[4 * r + 1]),
                static_cast<std::uint16_t>(numbers[4 * r + 2]), static_cast<std::uint16_t>(numbers[4 * r + 3])};
        return true;
    }
    case 'p': {
        // A single number applies to the four sides, so "2" becomes 2, 2, 2, 2. The fifth slot
        // lets a list of five be seen as wrong, and a list that failed to parse comes back as 0
        // and is refused by the same test.
        std::uint32_t numbers[5] = {};
        const std::size_t count = numberList(value, 255, numbers);
        if (count == 1)
            numbers[1] = numbers[2] = numbers[3] = numbers[0];
        else if (count != 4)
            return false;
        request.padding = {static_cast<std::uint8_t>(numbers[0]), static_cast<std::uint8_t>(numbers[1]),
            static_cast<std::uint8_t>(numbers[2]), static_cast<std::uint8_t>(numbers[3])};
        return true;
    }
    default: {
        // The remaining keys are flags and take exactly "0" or "1". A letter that has a bit in
        // keyLetters but no case in either switch is refused here, so a new key needs both.
        const auto flag = flagOf(value);
        if (!flag)
            return false;
        switch (key) {
        case 'C': request.keepCursor = *flag; break;
        case 'g': request.grid = *flag; break;
        case 'M': request.reportsPointer = *flag; break;
        case 'P': request.overlay = *flag; break;
        case 'G': request.graphemes = *flag; break;
        case 'e': request.report = *flag; break;
        case 'N': request.notify = *flag; break;
        default: return false;
        }
        return true;
    }
    }
}

// Holds when no key outside the allowed set was given. A letter missing from keyLetters adds
// nothing to the set, so a misspelt one here would forbid a key rather than allow it.
bool onlyKeys(const Request& request, std::string_view allowed)
{
    return (request.given & ~keySet(allowed)) == 0;
}

bool actionRulesHold(const Request& request)
{
    switch (request.action) {
    case Action::place: {
        // Placing needs a real size, while measuring below accepts 0 for either side as long as
        // both keys are present.
        if (!request.has('w') || !request.has('h') || request.width == 0 || request.height == 0)
            return false;
        if (!RichText::validVisibleRects({request.rects, request.rectCount}, request.width, request.height))
            return false;
        // A viewport other than 0 needs grid lines, and pointer reports need an id and a revision
        // that are both non-zero.
        if (request.viewport != 0 && request.grid != 1)
            return false;
        return request.reportsPointer != 1 || (request.id != 0 && request.revision != 0);
    }
    case Action::measure:
        // Keys that only matter to a block on screen are refused when measuring, even if their
        // value is 0.
        return request.has('w') && request.has('h') && (request.given & keySet("CMPkvr")) == 0;
    case Action::remove:
        return onlyKeys(request, "aie");
    case Action::subscribe:
        // Id 0 cannot subscribe because typographySubscriber uses 0 for "nobody".
        return request.has('i') && request.id != 0 && request.has('N') && onlyKeys(request, "aieN");
    case Action::cancel:
        return request.has('i') && onlyKeys(request, "aie");
    case Action::fontCatalog:
        // A page that starts past the first family must name its generation. handle compares that
        // with the current one, so a client cannot join pages from two different catalogues.
        return request.has('i') && onlyKeys(request, "aieEbn") && (request.begin == 0 || request.has('E'));
    }
    return false;
}

std::string_view readErrorWord(RichText::ReadError error)
{
    // The cases are the numeric values of ReadError, so reordering its enumerators changes the
    // words sent to clients. A value not listed here is reported as "limit".
    switch (static_cast<std::uint8_t>(error)) {
    case 0:
    case 1:
    case 2:
    case 11:
        return "invalid";
    case 3:
        return "unsupported";
    default:
        return "limit";
    }
}

std::string_view placeErrorWord(RichText::PlaceError error)
{
    switch (error) {
    case RichText::PlaceError::denied:
        return "denied";
    case RichText::PlaceError::limit:
        return "limit";
    case RichText::PlaceError::conflict:
        return "conflict";
    case RichText::PlaceError::geometry:
        break;
    }
    return "geometry";
}

std::string_view failureWord(MeasurementFailure failure)
{
    switch (failure) {
    case MeasurementFailure::timeout:
        return "timeout";
    case MeasurementFailure::cancelled:
        return "cancelled";
    case MeasurementFailure::duplicate:
        return "duplicate";
    case MeasurementFailure::stale:
        return "stale";
    case MeasurementFailure::none:
        break;
    }
    return {};
}

std::string_view pageStatusWord(std::uint8_t status)
{
    static constexpr std::string_view words[] = {"ok", "unavailable", "denied", "stale", "invalid"};
    // A status beyond the table gives an empty word instead of reading past its end.
    return status < std::size(words) ? words[status] : std::string_view();
}

bool repliesSent(Terminal& terminal)
{
    return replyDisposition(terminal, Capability::reportTextMeasurement) == replySent;
}

// A terminal without a record counts as generation 0, so a request with E=0 is not stale there.
std::uint64_t typographyGeneration(const Terminal& terminal)
{
    const TerminalRecord* record = RichText::existingRecord(terminal);
    return record ? record->typography.generation : 0;
}

const RichText::TypographyFacts* publishedFacts(const Terminal& terminal)
{
    const TerminalRecord* record = RichText::existingRecord(terminal);
    return record ? record->typography.facts.get() : nullptr;
}

// Silent unless the request asked with e=1 and named an id. The result of answerStatus is dropped,
// so a status refused by the reply queue is not tried again; failures that must survive that are
// kept on a pending entry instead.
void reportStatus(Terminal& terminal, const Request& request, std::string_view word)
{
    if (request.report == 1 && request.has('i'))
        answerStatus(terminal, request.id, word);
}

// Callers pass their start time as the fallback, so when the clock cannot be read the elapsed time
// is 0 and nothing times out.
Ticks nowOr(const Terminal& terminal, Ticks fallback)
{
    return terminalNow(terminal).value_or(fallback);
}

// Key text that did not parse: a status only when it names one id and asks for it with e=1.
void answerUnparsed(Terminal& terminal, std::string_view keys)
{
    if (keys.empty())
        return;
    // The items are scanned again, more loosely than in parseKeys: one without "=" in second place
    // is skipped. A second i, a second e or an unreadable id ends the scan without an answer,
    // since it would be unclear whom to answer.
    std::optional<std::uint16_t> id;
    std::optional<std::string_view> report;
    bool foreign = false;
    for (std::size_t at = 0; at <= keys.size();) {
        const std::size_t colon = std::min(keys.find(':', at), keys.size());
        const std::string_view item = keys.substr(at, colon - at);
        if (item.size() >= 2 && item[1] == '=') {
            // An unknown letter changes the word to "unsupported", which tells a client that the
            // key is not known here rather than that its value was wrong.
            if (keyBit(item[0]) == 0)
                foreign = true;
            if (item[0] == 'i') {
                const auto value = decimal(item.substr(2), 65535);
                if (id || !value)
                    return;
                id = static_cast<std::uint16_t>(*value);
            } else if (item[0] == 'e') {
                if (report)
                    return;
                report = item;
            }
        }
        at = colon + 1;
    }
    if (id && report && *report == "e=1")
        answerStatus(terminal, *id, foreign ? "unsupported" : "invalid");
}

// Entries that already failed are passed over. Their id can be used again while the failure waits
// to be sent, and their first failure reason is kept. The pointer is into the queue, so it must
// not be used after the queue changes.
PendingMeasurement* firstPendingWithId(TerminalRecord& record, std::uint16_t id)
{
    for (PendingMeasurement& entry : record.pendingMeasurements)
        if (entry.id == id && entry.failure == MeasurementFailure::none)
            return &entry;
    return nullptr;
}

// Skips 0 when the counter wraps, so an entry given a serial can be told from one that never
// received any.
std::uint32_t nextSerial(TerminalRecord& record)
{
    if (++record.measurementSerial == 0)
        record.measurementSerial = 1;
    return record.measurementSerial;
}

// Room for one more pending entry: false when 32 wait or the queue cannot grow.
bool pendingRoom(TerminalRecord& record)
{
    // Reserving the slot here is what allows the later tryPushBack calls to ignore their result.
    return record.pendingMeasurements.size() < RichText::maximumPending
        && static_cast<bool>(record.pendingMeasurements.tryReserve(record.pendingMeasurements.size() + 1));
}

void placeDocument(Terminal& terminal, const Request& request, RichText::Document document)
{
    RichText::Placement placement;
    placement.id = request.id;
    placement.contentTag = request.revision;
    placement.width = request.width;
    placement.height = request.height;
    placement.overflow = request.overflow;
    placement.alignment = request.alignment;
    placement.keepCursor = request.keepCursor;
    placement.lineMode = request.grid ? RichText::LineMode::grid : RichText::LineMode::natural;
    placement.reportsPointer = request.reportsPointer;
    placement.overlay = request.overlay;
    placement.caret = request.anchor;
    placement.topIndex = request.viewport;
    placement.insets = request.padding;
    placement.verticalAlignment = request.verticalAlignment;
    placement.visibleRects = {request.rects, request.rectCount};
    // Unlike removal, placing has no capability check in this code; a refusal comes back from
    // placeBlock as PlaceError::denied and is reported from there.
    const auto placed = RichText::placeBlock(terminal, placement, std::move(document));
    reportStatus(terminal, request, placed ? std::string_view("ok") : placeErrorWord(placed.error()));
}

RichText::ShapeRequest shapeRequestOf(const Request& request)
{
    RichText::ShapeRequest shape;
    shape.width = request.width;
    shape.height = request.height;
    shape.overflow = request.overflow;
    shape.alignment = request.alignment;
    shape.lineMode = request.grid ? RichText::LineMode::grid : RichText::LineMode::natural;
    shape.insets = request.padding;
    return shape;
}

// Queues the document for shaping elsewhere or measures it at once; either way the result passes
// through a pending entry, so a reply that cannot be sent now is kept. The request must already
// have passed the checks in handle.
void measureDocument(Terminal& terminal, const Request& request, RichText::Document document)
{
    TerminalRecord* record = RichText::recordOf(terminal);
    if (!record || !pendingRoom(*record)) {
        reportStatus(terminal, request, "busy");
        return;
    }
    const Ticks started = nowOr(terminal, 0);
    PendingMeasurement entry;
    entry.id = request.id;
    entry.request = shapeRequestOf(request);
    entry.graphemes = request.graphemes;
    entry.generation = static_cast<std::uint32_t>(record->typography.generation);
    entry.report = request.report;
    entry.created = started;
    const RichText::TypographyFacts* facts = record->typography.facts.get();
    // The entry waits only if there is text to shape, no shaper function to call directly, and
    // published facts whose flags[1] is set. It then keeps the document and a serial, and nothing
    // is published because nothing is finished yet.
    const bool asynchronous = !document.text.empty() && !record->typography.shaper.function && facts
        && facts->flags[1] != 0;
    if (asynchronous) {
        entry.serial = nextSerial(*record);
        entry.document = std::move(document);
        (void)record->pendingMeasurements.tryPushBack(std::move(entry));
        return;
    }
    RichText::Measurement measured = RichText::measure(document, entry.request, record->typography);
    // An empty document never takes the waiting path, so its shaped mark is taken from the facts
    // instead of from the measurement.
    if (document.text.empty() && facts)
        measured.shaped = facts->flags[1] != 0 ? 1 : 0;
    // A direct measurement is held to the same limit as a waiting one: if it took 120 ticks or
    // more, its result is discarded and a timeout is queued.
    if (Ticks(nowOr(terminal, started) - started) >= timeoutTicks)
        entry.failure = MeasurementFailure::timeout;
    else
        entry.measurement = std::move(measured);
    (void)record->pendingMeasurements.tryPushBack(std::move(entry));
    publishMeasurements(terminal);
}

// Writes two lowercase digits per byte, high half first, so "Az" becomes 417a. In this form a
// comma, semicolon or control byte in a family name cannot break up the reply.
void appendHex(std::string& out, std::string_view name)
{
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned char byte : name) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
}

// The page's reply (E is the terminal's typography counter when the request came, as in every reply);
// false when it could not be queued (the entry then waits), true when it was queued
// or is too long to send at all.
bool answerCatalog(Terminal& terminal, const PendingMeasurement& entry)
{
    const RichText::FontCatalogPage& page = *entry.catalogAnswer.page;
    std::string reply;
    char head[160];
    const int length = std::snprintf(head, sizeof head, "\x1b]7404;a=f:i=%u:v=3:E=%u:F=%u:b=%u:n=%u:t=%u:s=",
        unsigned {entry.id}, static_cast<unsigned>(entry.generation), unsigned {page.catalogKind},
        static_cast<unsigned>(page.offset), static_cast<unsigned>(page.families.size()),
        static_cast<unsigned>(page.total));
    reply.append(head, static_cast<std::size_t>(std::max(length, 0)));
    reply.append(pageStatusWord(page.status));
    reply.push_back(';');
    for (std::uint64_t n = 0; n < page.families.size(); ++n) {
        if (n)
            reply.push_back(',');
        appendHex(reply, page.families[n].familyName());
    }
    reply.append(oscReplyTerminator(terminal));
    // Returning true makes publishMeasurements drop the entry. A retry would build the same
    // oversized text and hold up the entries behind it.
    if (reply.size() >= catalogReplyLimit)
        return true;
    return respondBulk(terminal, Capability::reportTextMeasurement, std::span<const char>(reply.data(), reply.size()));
}

// Sends the typography to the one subscriber if a notice is due. The flag is cleared only once
// respondBulk accepts the text, so a refused notice goes out with a later publish, carrying the
// values current at that time.
void notifySubscriber(Terminal& terminal, TerminalRecord& record)
{
    if (!record.typographyNotifyPending)
        return;
    if (record.typographySubscriber == 0) {
        record.typographyNotifyPending = false;
        return;
    }
    // Without published facts the notice still goes out, with zeros for the metrics and flags.
    const RichText::TypographyFacts* facts = record.typography.facts.get();
    char text[notificationCapacity];
    const int length = std::snprintf(text, sizeof text,
        "\x1b]7404;a=n:i=%u:v=3:E=%u:W=%u:H=%u:B=%u:S=%u:Q=%d:K=%d:F=%u:T=%u\x1b\\",
        unsigned {record.typographySubscriber}, static_cast<unsigned>(record.typography.generation),
        facts ? unsigned {facts->cellWidth} : 0u, facts ? unsigned {facts->cellHeight} : 0u,
        facts ? unsigned {facts->baseline} : 0u, facts ? unsigned {facts->gridFactors[0]} : 0u,
        facts ? int {facts->flags[1]} : 0, facts ? int {facts->flags[0]} : 0, facts ? unsigned {facts->catalogKind} : 0u,
        timeoutMilliseconds);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return;
    if (respondBulk(terminal, Capability::reportTextMeasurement,
            std::span<const char>(text, static_cast<std::size_t>(length))))
        record.typographyNotifyPending = false;
}

} // namespace

bool Request::has(char key) const
{
    return (given & keyBit(key)) != 0;
}

// Accepts digits only, without sign or space. The length limit keeps the sum far below the range
// of 64 bits and also bounds leading zeros: for a maximum of 65535, "00012" is 12 but "000012" is
// refused.
std::optional<std::uint32_t> decimal(std::string_view text, std::uint32_t maximum)
{
    const std::size_t longest = maximum < 65536 ? 5 : 10;
    if (text.empty() || text.size() > longest)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX || value > maximum)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Only the last step sets ok, so each earlier return hands back a request that handle treats as
// refused, with the fields read so far filled in.
Request parseKeys(std::string_view keys)
{
    Request request;
    if (keys.empty() || keys.back() == ':')
        return request;
    for (std::size_t at = 0; at <= keys.size();) {
        // A missing colon is clamped to the end of the text, and the step past it ends the loop.
        // In "a=d:i=5" the items start at 0 and 4, then the position becomes 8, beyond the size of
        // 7.
        const std::size_t colon = std::min(keys.find(':', at), keys.size());
        const std::string_view item = keys.substr(at, colon - at);
        if (item.size() < 2 || item[1] != '=')
            return request;
        const std::uint32_t bit = keyBit(item[0]);
        // A repeated key is refused, as in "w=4:w=5", rather than letting the last one win. The
        // bit is set after the value was read, so given lists only keys whose fields hold a valid
        // value.
        if (bit == 0 || (request.given & bit) || !readValue(request, item[0], item.substr(2)))
            return request;
        request.given |= bit;
        at = colon + 1;
    }
    if (request.report == 1 && !request.has('i'))
        return request;
    // These keys belong to particular actions and can be checked only now, as the action may come
    // after them in the text.
    if ((request.has('D') && request.action != Action::place)
        || (request.has('E') && request.action != Action::place && request.action != Action::measure
            && request.action != Action::fontCatalog)
        || ((request.has('b') || request.has('n')) && request.action != Action::fontCatalog)
        || (request.has('G') && request.action != Action::measure)
        || (request.has('N') && request.action != Action::subscribe))
        return request;
    request.ok = actionRulesHold(request);
    return request;
}

// Runs one command: the key text up to the first semicolon, then the payload, which may hold
// further semicolons. Without a semicolon the whole text is keys and the payload is empty.
void handle(Terminal& terminal, std::string_view text)
{
    // Expiring first frees places in the queue and keeps an overdue entry from being taken for a
    // duplicate of this request.
    if (const auto now = terminalNow(terminal))
        expireMeasurements(terminal, *now);
    const std::size_t semicolon = text.find(';');
    const std::string_view keys = text.substr(0, semicolon);
    const std::string_view payload = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    const Request request = parseKeys(keys);
    if (!request.ok) {
        answerUnparsed(terminal, keys);
        return;
    }
    // A second request with an id still in the queue fails the first one and is itself dropped, so
    // the client gets one "duplicate" instead of two results it could not tell apart. Measurements
    // and catalogue queries share the ids here. An e=1 on the new request turns on the report for
    // the old entry.
    if ((request.action == Action::measure || request.action == Action::fontCatalog) && repliesSent(terminal)) {
        if (TerminalRecord* record = RichText::existingRecord(terminal))
            if (PendingMeasurement* pending = firstPendingWithId(*record, request.id)) {
                failMeasurement(*pending, MeasurementFailure::duplicate);
                if (request.report == 1)
                    pending->report = 1;
                publishMeasurements(terminal);
                return;
            }
    }
    // Comes after the duplicate test, so a stale request that reuses an id still fails the entry
    // it collides with.
    if (request.has('E') && request.generation != typographyGeneration(terminal)) {
        reportStatus(terminal, request, "stale");
        return;
    }
    switch (request.action) {
    case Action::place: {
        auto document = RichText::readRTF(payload);
        if (!document) {
            reportStatus(terminal, request, readErrorWord(document.error()));
            return;
        }
        placeDocument(terminal, request, std::move(*document));
        return;
    }
    case Action::measure: {
        if (!repliesSent(terminal))
            return;
        TerminalRecord* record = RichText::recordOf(terminal);
        // measureDocument tests the room again; testing here as well spares reading the RTF when
        // the queue is full.
        if (!record || !pendingRoom(*record)) {
            reportStatus(terminal, request, "busy");
            return;
        }
        RichText::Document document;
        // An empty payload is not an error when measuring: it measures an empty document.
        if (!payload.empty()) {
            auto read = RichText::readRTF(payload);
            if (!read) {
                reportStatus(terminal, request, readErrorWord(read.error()));
                return;
            }
            document = std::move(*read);
        }
        measureDocument(terminal, request, std::move(document));
        return;
    }
    case Action::remove:
        if (decideCapability(terminal, Capability::placeRichText) != CapabilityDecision::allow) {
            reportStatus(terminal, request, "denied");
            return;
        }
        // Without i no id is passed on, which differs from i=0, where id 0 is passed.
        RichText::removeBlocks(terminal, request.has('i') ? std::optional<std::uint16_t>(request.id) : std::nullopt);
        reportStatus(terminal, request, "ok");
        return;
    case Action::subscribe: {
        if (!repliesSent(terminal))
            return;
        TerminalRecord* record = RichText::recordOf(terminal);
        if (!record)
            return;
        // The record holds a single subscriber. A new subscription replaces the old one, and N=0
        // ends it whichever id sends it.
        record->typographySubscriber = request.notify ? request.id : 0;
        record->typographyNotifyPending = request.notify != 0;
        // Publishing before the status sends the first notice ahead of "ok", so the subscriber
        // starts with the current typography and need not wait for a change.
        publishMeasurements(terminal);
        reportStatus(terminal, request, "ok");
        return;
    }
    case Action::cancel: {
        if (!repliesSent(terminal))
            return;
        TerminalRecord* record = RichText::existingRecord(terminal);
        PendingMeasurement* pending = record ? firstPendingWithId(*record, request.id) : nullptr;
        if (!pending) {
            reportStatus(terminal, request, "absent");
            return;
        }
        // The answer to a successful cancel is the entry's own "cancelled" status, sent by the
        // publish below, so no separate "ok" follows.
        failMeasurement(*pending, MeasurementFailure::cancelled);
        if (request.report == 1)
            pending->report = 1;
        publishMeasurements(terminal);
        return;
    }
    case Action::fontCatalog:
        if (!payload.empty()) {
            reportStatus(terminal, request, "invalid");
            return;
        }
        answerFontQuery(terminal, request);
        return;
    }
}

// Queues one page of the font catalogue, either already filled or waiting for an answer. As with
// measurements, nothing is done when replies are not sent, since the reply is the whole purpose.
void answerFontQuery(Terminal& terminal, const Request& request)
{
    if (!repliesSent(terminal))
        return;
    TerminalRecord* record = RichText::recordOf(terminal);
    if (!record || !pendingRoom(*record)) {
        reportStatus(terminal, request, "busy");
        return;
    }
    PendingMeasurement entry;
    entry.id = request.id;
    entry.catalog = true;
    entry.report = request.report;
    entry.generation = static_cast<std::uint32_t>(record->typography.generation);
    entry.catalogAnswer.begin = request.begin;
    entry.catalogAnswer.count = request.count;
    const Ticks started = nowOr(terminal, 0);
    entry.created = started;
    const RichText::TypographyFacts* facts = record->typography.facts.get();
    // The facts announce a catalogue but there is no function to ask, so the entry gets a serial
    // and stays without a page. Otherwise the query runs now, under the same time limit as a
    // direct measurement.
    if (facts && facts->catalogKind != 0 && !record->typography.fontCatalog.function) {
        entry.serial = nextSerial(*record);
    } else {
        const RichText::FontCatalogQuery query {request.begin, request.count, facts ? facts->generation : 0};
        RichText::FontCatalogPage page = RichText::queryFontCatalog(query, record->typography);
        if (Ticks(nowOr(terminal, started) - started) >= timeoutTicks)
            entry.failure = MeasurementFailure::timeout;
        else
            entry.catalogAnswer.page = std::move(page);
    }
    (void)record->pendingMeasurements.tryPushBack(std::move(entry));
    publishMeasurements(terminal);
}

// Walks the queue once, sends what is finished and closes the gaps in place, with kept as the next
// slot to fill. Waiting entries are stepped over, so a later request may be answered before an
// earlier one. The first refused reply ends the walk, which keeps the remaining finished replies
// in order.
void publishMeasurements(Terminal& terminal)
{
    TerminalRecord* record = RichText::existingRecord(terminal);
    if (!record)
        return;
    auto& pending = record->pendingMeasurements;
    std::uint64_t kept = 0;
    std::uint64_t i = 0;
    for (; i < pending.size(); ++i) {
        PendingMeasurement& entry = pending[i];
        bool done = true;
        if (entry.waiting())
            done = false;
        else if (entry.failure != MeasurementFailure::none) {
            // A failure whose request did not ask for a report is dropped without a word. The
            // result is tested before the page and the measurement because failMeasurement has
            // cleared both.
            if (entry.report && !answerStatus(terminal, entry.id, failureWord(entry.failure)))
                break;
        } else if (entry.catalogAnswer.page) {
            if (!answerCatalog(terminal, entry))
                break;
        } else if (!answerMeasurement(terminal, entry.id, *entry.measurement,
                       entry.graphemes ? GeometryReport::withGraphemes : GeometryReport::withoutGraphemes))
            break;
        if (!done) {
            if (kept != i)
                pending[kept] = std::move(entry);
            ++kept;
        }
    }
    // Keeps the refused entry and those after it. With A waiting, B sent and C refused, kept is 1
    // and i is 2, so C and D move to slots 1 and 2 and one entry is popped off the end.
    for (; i < pending.size(); ++i, ++kept)
        if (kept != i)
            pending[kept] = std::move(pending[i]);
    while (pending.size() > kept)
        pending.pop_back();
    // Runs even when the walk stopped early, so a notice does not depend on the pending replies.
    notifySubscriber(terminal, *record);
}

void expireMeasurements(Terminal& terminal, Ticks now)
{
    TerminalRecord* record = RichText::existingRecord(terminal);
    if (!record || record->pendingMeasurements.empty())
        return;
    // Only waiting entries can expire; one that already has its result keeps it until the reply is
    // accepted. The publish below runs even if nothing expired and so retries such replies.
    for (PendingMeasurement& entry : record->pendingMeasurements)
        if (entry.waiting() && Ticks(now - entry.created) >= timeoutTicks)
            failMeasurement(entry, MeasurementFailure::timeout);
    publishMeasurements(terminal);
}

void typographyChanged(Terminal& terminal)
{
    TerminalRecord* record = RichText::existingRecord(terminal);
    if (!record)
        return;
    // Finished entries whose reply has not gone out become stale too, as their numbers belong to
    // the old typography. Entries that failed earlier keep their first reason.
    for (PendingMeasurement& entry : record->pendingMeasurements)
        if (entry.failure == MeasurementFailure::none)
            failMeasurement(entry, MeasurementFailure::stale);
    if (record->typographySubscriber != 0)
        record->typographyNotifyPending = true;
    publishMeasurements(terminal);
}

// Marks the entry and releases its result, page and document, but leaves it in the queue. The
// client hears of it when publishMeasurements next runs.
void failMeasurement(PendingMeasurement& entry, MeasurementFailure reason)
{
    entry.failure = reason;
    entry.measurement.reset();
    entry.catalogAnswer.page.reset();
    entry.document = RichText::Document {};
}

// Returns what respondBulk says: false means the status was not queued, and publishMeasurements
// then keeps the entry.
bool answerStatus(Terminal& terminal, std::uint16_t id, std::string_view word)
{
    std::string reply = "\x1b]7404;a=e:i=" + std::to_string(id) + ":v=3:s=";
    reply.append(word);
    reply.append(oscReplyTerminator(terminal));
    return respondBulk(terminal, Capability::reportTextMeasurement, std::span<const char>(reply.data(), reply.size()));
}

// Builds the optional grapheme sequences and the report as one string and sends it with one call,
// so a retry after a refusal starts again from a complete answer.
bool answerMeasurement(Terminal& terminal, std::uint16_t id, const RichText::Measurement& m, GeometryReport report)
{
    const std::string_view terminator = oscReplyTerminator(terminal);
    const RichText::TypographyFacts* facts = publishedFacts(terminal);
    const TerminalRecord* record = RichText::existingRecord(terminal);
    const auto& spans = m.geometry.spans;
    std::string reply;
    if (report == GeometryReport::withGraphemes && m.shaped && !spans.empty()) {
        // Each sequence carries at most 128 spans and names its first one in s. With 300 spans
        // they start at 0, 128 and 256, and the last carries 44.
        for (std::uint64_t first = 0; first < spans.size(); first += graphemeChunk) {
            reply += "\x1b]7404;a=g:i=" + std::to_string(id) + ":v=3:E="
                + std::to_string(static_cast<std::uint32_t>(m.typographyGeneration)) + ":s=" + std::to_string(first)
                + ":G=";
            const std::uint64_t last = std::min<std::uint64_t>(first + graphemeChunk, spans.size());
            for (std::uint64_t n = first; n < last; ++n) {
                const RichText::ShapedSpan& span = spans[n];
                if (n != first)
                    reply.push_back(',');
                // The positions are in 64ths; adding 32 before dividing rounds to the nearest
                // whole unit, so 100 becomes 2 and 95 becomes 1. Widening to 64 bits first keeps
                // the addition from overflowing.
                reply += std::to_string(span.start) + ',' + std::to_string(span.end) + ',' + std::to_string(span.line)
                    + ',' + std::to_string((std::int64_t {span.x0} + 32) / 64) + ','
                    + std::to_string((std::int64_t {span.x1} + 32) / 64);
            }
            reply.append(terminator);
        }
    }
    // The bits add up: a complete, shaped but inexact measurement gives 1 + 4 = 5.
    const std::uint8_t flags = static_cast<std::uint8_t>((m.complete ? 1 : 0) | (m.exact ? 2 : 0) | (m.shaped ? 4 : 0));
    char head[reportCapacity];
    // The arguments must match the format in order and type, as they are passed without
    // conversion. An absent minimum width is sent as m=0 with x=0, so that x tells it from a real
    // 0. K, F and retained-used come from the terminal's present record, the sizes and counts from
    // the measurement.
    const int length = std::snprintf(head, sizeof head,
        "\x1b]7404;a=r:i=%u:f=%d:w=%u:h=%u:n=%u:c=%u:l=%u:m=%u:x=%d:v=3:W=%u:H=%u:B=%u:S=%u:E=%u:L=%u:A=%u:Q=%d:K=%d"
        ":F=%u:V=1:N=%zu:T=%u:Z=body=%zu,scalars=%d,runs=%d,blocks=%d,pending=%zu,rectangles=%zu,carets=%zu,"
        "fonts=%d,colors=%d,depth=%d,family=%d,width=%d,height=%d,open-width=%u,open-height=%u,retained-bytes=%zu,"
        "retained-used=%zu,catalog-count=%u,catalog-bytes=%zu:R=",
        unsigned {id}, int {flags}, m.width, m.height, m.visibleLines, m.capacityColumns, m.capacityLines,
        m.minimumWidth.value_or(0), m.minimumWidth ? 1 : 0, unsigned {m.cellWidth}, unsigned {m.cellHeight},
        unsigned {m.baseline}, unsigned {m.gridFactor}, static_cast<unsigned>(m.typographyGeneration),
        static_cast<unsigned>(m.lineEnds.size()), m.visibleLength, int {m.shaped},
        facts ? int {facts->flags[0]} : 0, facts ? unsigned {facts->catalogKind} : 0u,
        static_cast<std::size_t>(m.shaped ? spans.size() : 0), timeoutMilliseconds,
        static_cast<std::size_t>(RichText::maximumDocumentBytes), int {RichText::maximumCharacters},
        int {RichText::maximumRuns}, int {RichText::maximumBlocks}, std::size_t {32},
        std::size_t {RichText::maximumVisibleRects}, std::size_t {128}, int {RichText::maximumFonts},
        int {RichText::maximumColors}, 32, 255, 1024, 1024, unsigned {RichText::freeColumns},
        unsigned {RichText::freeRows}, static_cast<std::size_t>(std::max(terminal.richTextStorageLimit, 0)),
        static_cast<std::size_t>(record ? record->blocks.storageBytes() : 0),
        unsigned {RichText::maximumCatalogFamilies}, std::size_t {RichText::maximumCatalogNameBytes});
    // True drops the entry, because a retry would meet the same limit and block the queue.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof head)
        return true;
    reply.append(head, static_cast<std::size_t>(length));
    // The line ends are added to the string rather than the fixed buffer because their number
    // varies; L in the head gives the count.
    for (std::uint64_t n = 0; n < m.lineEnds.size(); ++n) {
        if (n)
            reply.push_back(',');
        reply += std::to_string(m.lineEnds[n]);
    }
    reply.append(terminator);
    return respondBulk(terminal, Capability::reportTextMeasurement, std::span<const char>(reply.data(), reply.size()));
}

} // namespace Halcyrune::OSC::RichTextBlocks
