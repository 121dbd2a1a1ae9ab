/*
 * Acts on finished device control strings, whose payload lies in the terminal's string buffer and
 * whose parameters lie in the parser. Handlers view the payload in place and empty it when done,
 * so it must be read before finishPayload. Passthrough strings are instead unescaped and fed back
 * through processBytes, which can start further strings, while tmuxDeliver routes single bytes to
 * the terminal of a pane.
 */
#include "vt/DeviceControl.h"

#include "codec/Hex.h"
#include "vt/BytePipeline.h"
#include "vt/Capabilities.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace Halcyrune::VT {

namespace {

constexpr std::int32_t deepestPassthrough = 4;
constexpr std::string_view passthroughPrefix = "tmux;";
// Keeps a key number within the 16 bits of Entry::key.
constexpr std::int32_t largestKeyNumber = 65535;

// A view into the buffer, not a copy: it holds only until the buffer is rewritten or freed.
// Without a buffer it is empty.
std::string_view payloadText(const Terminal& terminal)
{
    if (!terminal.strings.stringBuffer)
        return {};
    return {terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength)};
}

// Only the length is reset; the buffer stays allocated for the next string.
void finishPayload(Terminal& terminal)
{
    terminal.strings.stringLength = 0;
}

// Without a policy only the terminal's own (trusted) output may define keys.
bool userKeysAllowed(const Terminal& terminal)
{
    if (terminal.capabilityPolicy.get())
        return decideCapability(terminal, Capability::defineUserKeys) == CapabilityDecision::allow;
    return terminal.capabilityOrigin == static_cast<std::uint8_t>(CapabilityOrigin::trusted);
}

// Fills the gap with the last entry, so the order of keys is not kept. The index must be below
// count, which also means count is at least 1.
void removeKey(UserDefinedKeys& keys, std::uint32_t index)
{
    keys.entries[index] = keys.entries[keys.count - 1];
    keys.entries[keys.count - 1] = UserDefinedKeys::Entry {};
    --keys.count;
}

// One "key/hex" item of DECUDK.
void defineKey(UserDefinedKeys& keys, std::string_view item)
{
    if (item.empty() || !((item[0] >= '0' && item[0] <= '9') || item[0] == '/'))
        return;
    std::int32_t key = 0;
    std::size_t at = 0;
    for (; at < item.size() && item[at] >= '0' && item[at] <= '9'; ++at)
        key = std::min(key * 10 + (item[at] - '0'), largestKeyNumber);
    UserDefinedKeys::Entry entry;
    entry.key = static_cast<std::uint16_t>(key);
    if (at < item.size() && item[at] == '/') {
        // Reads two hex digits per byte, so 17/4142 gives key 17 the bytes 0x41 and 0x42. A bad
        // digit, a lone last digit or a full entry ends the text, and the bytes decoded so far are
        // kept.
        for (++at; at + 1 < item.size() && entry.length < UserDefinedKeys::longestString; at += 2) {
            const int high = Codec::hexDigitValue(item[at]);
            const int low = Codec::hexDigitValue(item[at + 1]);
            if (high < 0 || low < 0)
                break;
            entry.text[entry.length++] = static_cast<std::uint8_t>(high * 16 + low);
        }
    }
    std::uint32_t index = 0;
    while (index < keys.count && keys.entries[index].key != entry.key)
        ++index;
    // No bytes means removal: both 17 and 17/ delete key 17 if it was defined.
    if (entry.length == 0) {
        if (index < keys.count)
            removeKey(keys, index);
        return;
    }
    // A known key is overwritten in place. A new one is added only while there is room, and
    // otherwise dropped without notice.
    if (index < keys.count)
        keys.entries[index] = entry;
    else if (keys.count < UserDefinedKeys::capacity)
        keys.entries[keys.count++] = entry;
}

// The bytes after "tmux;" with every ESC ESC pair made one ESC, written over themselves.
std::int32_t unescapePassthrough(char* text, std::int32_t length)
{
    // The write position never passes the read position, so one buffer is enough. Four ESC bytes
    // become two, and a single ESC stays.
    std::int32_t written = 0;
    for (std::int32_t read = 0; read < length; ++read) {
        text[written++] = text[read];
        if (text[read] == '\x1b' && read + 1 < length && text[read + 1] == '\x1b')
            ++read;
    }
    return written;
}

} // namespace

void dcsStateReset(Terminal& terminal)
{
    clearDCSHeader(terminal);
}

void dcsPassthrough(Terminal& terminal)
{
    const std::string_view text = payloadText(terminal);
    // A missing buffer gives an empty text and also returns here, so the pointer detached below is
    // not null.
    if (text.substr(0, passthroughPrefix.size()) != passthroughPrefix
        || terminal.dcsPassthroughDepth >= deepestPassthrough) {
        return;
    }
    // The nested strings need a buffer of their own: this one is taken away while they are parsed.
    char* detached = std::exchange(terminal.strings.stringBuffer, nullptr);
    const std::int32_t capacity = std::exchange(terminal.strings.stringCapacity, 0);
    const std::int32_t length = std::exchange(terminal.strings.stringLength, 0);
    const auto prefix = static_cast<std::int32_t>(passthroughPrefix.size());
    const std::int32_t inner = unescapePassthrough(detached + prefix, length - prefix);

    // Counts the nesting while the inner bytes are parsed: passthroughs at depths 0 to 3 are
    // processed, and one inside the fourth is ignored.
    ++terminal.dcsPassthroughDepth;
    processBytes(&terminal, std::string_view(detached + prefix, static_cast<std::size_t>(inner)));
    --terminal.dcsPassthroughDepth;

    // The inner bytes may have caused a new buffer to be allocated. That one is kept and the old
    // one freed, now that nothing reads from it; otherwise the old one goes back, zeroed and
    // empty.
    if (terminal.strings.stringBuffer) {
        std::free(detached);
        return;
    }
    terminal.strings.stringBuffer = detached;
    terminal.strings.stringCapacity = capacity;
    terminal.strings.stringLength = 0;
    std::memset(detached, 0, static_cast<std::size_t>(capacity));
}

void tmuxDeliver(void* context, std::uint8_t byte)
{
    Terminal& terminal = *static_cast<Terminal*>(context);
    const Services& services = terminal.services();
    // With no active tmux client, or no way to find panes, the byte belongs to this terminal
    // itself.
    if (!Protocol::Tmux::isActive(terminal.tmuxClient) || !services.tmuxPaneResolver) {
        processByteInner(terminal, byte, GraphicCapture::Capture);
        return;
    }
    const std::int32_t pane = terminal.tmuxClient.currentPane;
    // The target is looked up again only when the pane changes or none is cached. The cache is
    // cleared first, so a failed lookup is repeated for the next byte.
    if (pane != terminal.tmuxTargetPane || !terminal.tmuxTargetTerminal) {
        terminal.tmuxTargetPane = -1;
        terminal.tmuxTargetTerminal = nullptr;
        if (Terminal* target = services.tmuxPaneResolver(services.hookContext, pane)) {
            terminal.tmuxTargetPane = pane;
            terminal.tmuxTargetTerminal = target;
        }
    }
    Terminal* target = terminal.tmuxTargetTerminal;
    // A byte for an unresolved pane, or for one that resolves to this same terminal, is dropped.
    if (target && target != &terminal)
        processByteInner(*target, byte, GraphicCapture::Capture);
}

void dcsH_decudk(Terminal& terminal)
{
    const std::string_view text = payloadText(terminal);
    std::unique_ptr<UserDefinedKeys>& keys = terminal.userDefinedKeys;
    // Once locked, the keys can be neither cleared nor redefined from here.
    if (!userKeysAllowed(terminal) || (keys && keys->locked)) {
        finishPayload(terminal);
        return;
    }
    const Parameters& parameters = terminal.parser.dcsParameters;
    // A first parameter that is 0 or missing discards the old keys; other values merge the new
    // ones into them.
    if (parameters.valueOr(0, 0) == 0 && keys) {
        keys->entries = {};
        keys->count = 0;
    }
    // Locking is the default: a second parameter that is missing or 0 locks the keys.
    const bool lock = parameters.valueOr(1, 0) == 0;
    // Storage is needed only to hold definitions or the lock. Otherwise keys may stay null, as an
    // empty text never enters the loop below.
    if (!text.empty() || lock) {
        if (!keys)
            keys.reset(new (std::nothrow) UserDefinedKeys);
        if (!keys) {
            finishPayload(terminal);
            return;
        }
    }
    for (std::size_t start = 0; start < text.size();) {
        // The last item has no separator and runs to the end of the text: 17/41;18/42 splits at 5,
        // then ends at 11.
        const std::size_t end = std::min(text.find(';', start), text.size());
        defineKey(*keys, text.substr(start, end - start));
        start = end + 1;
    }
    // Set only after the items of this string are stored.
    if (lock)
        keys->locked = true;
    finishPayload(terminal);
}

void dcsH_decaupss(Terminal& terminal)
{
    const Parameters& parameters = terminal.parser.dcsParameters;
    const std::string_view text = payloadText(terminal);
    // The set changes only when there is exactly one parameter and it matches the designator;
    // other combinations keep the current choice.
    if (parameters.count == 1) {
        const std::int32_t ps = parameters.values[0];
        if (ps == 1 && text == "A")
            terminal.userPreferredSupplemental = SupplementalSet::isoLatin1;
        else if (ps == 0 && text == "%5")
            terminal.userPreferredSupplemental = SupplementalSet::decSupplemental;
    }
    finishPayload(terminal);
}

void csiH_decps(Terminal& terminal, std::uint8_t)
{
    if (auto play = terminal.services().playSound)
        play(terminal);
}

void dcsH_sampleUpload(Terminal& terminal)
{
    // The service has to take the payload during this call, since its length is zeroed right
    // after.
    if (auto upload = terminal.services().uploadSample)
        upload(terminal);
    finishPayload(terminal);
}

} // namespace Halcyrune::VT
