/*
 * Carries clipboard text and typed items between terminal programs and GDK. Writes to the
 * clipboard and primary buffers go to GDK at once on the thread that built the client; from other
 * threads they wait in one slot per buffer for a main loop timer. The remaining buffers are plain
 * strings inside the client. For reads, requestClipboardRead passes the request to an installed
 * handler, the provide methods store an answer, and the read methods copy it out, with
 * readCacheMutex guarding that state and the internal buffers.
 */
#include "linux/LinuxClipboardClient.h"

#include <gtk/gtk.h>

#include "text/UTF8.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Halcyrune::Linux {

namespace {

// Written once by activation while ingest threads may already ask for reads.
std::atomic<ClipboardReadRequestHandler> gReadRequestHandler {nullptr};

std::string& lastSetTextStorage()
{
    // No lock guards this string, and lastSetText hands out a reference to it, so its users must
    // share one thread.
    static std::string text;
    return text;
}

bool isSystemBuffer(ClipboardBuffer buffer)
{
    return buffer == ClipboardBuffer::clipboard || buffer == ClipboardBuffer::primary;
}

// Slots 2 to 11; anything beyond the twelve slots has none.
std::string* internalSlot(std::array<std::string, 12>& buffers, ClipboardBuffer buffer)
{
    std::size_t const index = static_cast<std::size_t>(buffer);
    return index >= 2 && index < buffers.size() ? &buffers[index] : nullptr;
}

char lowerASCII(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view beforeParameters(std::string_view type)
{
    // "text/plain;charset=utf-8" gives "text/plain". Without a semicolon find returns npos, and
    // substr keeps the whole type.
    return type.substr(0, type.find(';'));
}

GdkClipboard* displayClipboard(ClipboardBuffer buffer)
{
    GdkDisplay* const display = gdk_display_get_default();
    if (!display)
        return nullptr;
    return buffer == ClipboardBuffer::primary ? gdk_display_get_primary_clipboard(display)
                                              : gdk_display_get_clipboard(display);
}

void setSystemText(std::string text, ClipboardBuffer buffer)
{
    // Recorded before the display is looked up, so the text is remembered even without one.
    Clipboard::recordLastSetText(text);
    if (GdkClipboard* const clipboard = displayClipboard(buffer))
        gdk_clipboard_set_text(clipboard, text.c_str());
}

void setSystemItems(std::vector<Clipboard::RecordedItem> const& items, ClipboardBuffer buffer)
{
    // When several items are text/plain, the last one is the text remembered.
    for (Clipboard::RecordedItem const& item : items)
        if (isTextPlain(item.type))
            Clipboard::recordLastSetText(item.bytes);
    GdkClipboard* const clipboard = displayClipboard(buffer);
    if (!clipboard)
        return;
    // An empty list still replaces the clipboard's content, with empty text.
    if (items.empty()) {
        gdk_clipboard_set_text(clipboard, "");
        return;
    }
    std::vector<GdkContentProvider*> providers;
    for (Clipboard::RecordedItem const& item : items) {
        // g_bytes_new copies the item, and the provider holds its own reference, so the unref
        // below leaves the data alive.
        GBytes* const bytes = g_bytes_new(item.bytes.data(), item.bytes.size());
        providers.push_back(gdk_content_provider_new_for_bytes(item.type.c_str(), bytes));
        g_bytes_unref(bytes);
        // Readers that ask for a string rather than a MIME type find the text as well.
        if (isTextPlain(item.type)) {
            GValue value = G_VALUE_INIT;
            g_value_init(&value, G_TYPE_STRING);
            g_value_set_string(&value, item.bytes.c_str());
            providers.push_back(gdk_content_provider_new_for_value(&value));
            g_value_unset(&value);
        }
    }
    // The union takes over the references to the providers, so they are not released one by one.
    // The clipboard takes its own reference to the union.
    GdkContentProvider* const uni = gdk_content_provider_new_union(providers.data(), providers.size());
    gdk_clipboard_set_content(clipboard, uni);
    g_object_unref(uni);
}

// A program's writes reach the desktop's clipboards from the main loop, at most once a frame and only
// the latest for each: every write claims the selection from the display, and a program writing in a
// loop would otherwise queue one claim per write behind the painting.
constexpr guint clipboardWriteIntervalMilliseconds = 16;

// hasItems tells which member is meant; without it an empty item list would look like an empty
// text.
struct PendingClipboardWrite {
    bool hasItems = false;
    std::string text;
    std::vector<Clipboard::RecordedItem> items;
};

// The mutex guards both slots and the flag. scheduled is true from the arming of the timer until
// its callback has taken the slots.
struct PendingClipboardWrites {
    std::mutex mutex;
    std::optional<PendingClipboardWrite> clipboard;
    std::optional<PendingClipboardWrite> primary;
    bool scheduled = false;

    std::optional<PendingClipboardWrite>& slot(ClipboardBuffer buffer)
    {
        return buffer == ClipboardBuffer::primary ? primary : clipboard;
    }
};

PendingClipboardWrites& pendingClipboardWrites()
{
    // Initialization of a local static is thread-safe, so the first use may come from any thread.
    static PendingClipboardWrites writes;
    return writes;
}

void applyClipboardWrite(PendingClipboardWrite& write, ClipboardBuffer buffer)
{
    if (write.hasItems)
        setSystemItems(write.items, buffer);
    else
        setSystemText(std::move(write.text), buffer);
}

gboolean applyPendingClipboardWrites(void*)
{
    std::optional<PendingClipboardWrite> clipboard;
    std::optional<PendingClipboardWrite> primary;
    {
        // The slots are emptied and the flag cleared under one lock, so a write arriving
        // afterwards arms a new timer and is not stranded. The GDK calls follow outside the lock,
        // where they cannot hold up a parser thread.
        PendingClipboardWrites& writes = pendingClipboardWrites();
        std::lock_guard const lock(writes.mutex);
        clipboard.swap(writes.clipboard);
        primary.swap(writes.primary);
        writes.scheduled = false;
    }
    if (clipboard)
        applyClipboardWrite(*clipboard, ClipboardBuffer::clipboard);
    if (primary)
        applyClipboardWrite(*primary, ClipboardBuffer::primary);
    // Ends this timer; the next held write starts another.
    return G_SOURCE_REMOVE;
}

// From a parser thread: replaces what is waiting for the buffer and schedules the next application.
void holdClipboardWriteForMainLoop(ClipboardBuffer buffer, PendingClipboardWrite write)
{
    PendingClipboardWrites& writes = pendingClipboardWrites();
    std::lock_guard const lock(writes.mutex);
    // Three writes to one buffer before the timer fires leave only the third, and a write to the
    // other buffer shares the same timer.
    writes.slot(buffer) = std::move(write);
    if (writes.scheduled)
        return;
    writes.scheduled = true;
    // The timer is attached to the default main context, so its callback runs on the main loop
    // although a parser thread armed it.
    g_timeout_add(clipboardWriteIntervalMilliseconds, applyPendingClipboardWrites, nullptr);
}

// On the main thread a write is applied at once; one still waiting for the buffer is older and goes.
void dropWaitingClipboardWrite(ClipboardBuffer buffer)
{
    PendingClipboardWrites& writes = pendingClipboardWrites();
    std::lock_guard const lock(writes.mutex);
    // Without this the timer could put the older content back over the newer. The timer itself
    // stays armed and finds the slot empty.
    writes.slot(buffer).reset();
}

} // namespace

bool sameMimeType(std::string_view left, std::string_view right)
{
    left = beforeParameters(left);
    right = beforeParameters(right);
    // Also false when the lengths differ, so "text/plain" does not match "text/plain-x". Case is
    // folded for ASCII letters only.
    return std::ranges::equal(left, right, [](char a, char b) { return lowerASCII(a) == lowerASCII(b); });
}

bool isTextPlain(std::string_view type)
{
    return sameMimeType(type, "text/plain");
}

void ClipboardReadItemStaging::stage(std::span<const ClipboardItem> staged)
{
    // Replaces whatever was staged before and copies the bytes, so the items outlive the caller's
    // span.
    items.clear();
    items.reserve(staged.size());
    for (ClipboardItem const& item : staged) {
        // Null data or a length of zero or less gives an empty item that still keeps its type.
        std::size_t const length = item.data && item.length > 0 ? static_cast<std::size_t>(item.length) : 0;
        items.push_back({std::string(item.type), std::vector<char>(item.data, item.data + length)});
    }
}

// Must run on the GTK main thread: the write methods compare their caller with the thread recorded
// here to decide whether GDK may be called directly.
LinuxClipboardClient::LinuxClipboardClient()
    : gtkThread(g_thread_self())
{
}

LinuxClipboardClient::~LinuxClipboardClient() = default;

void LinuxClipboardClient::writeClipboard(ClipboardBuffer buffer, std::span<const char> bytes)
{
    std::string text(bytes.begin(), bytes.end());
    // An internal buffer keeps the bytes exactly as given, without the UTF-8 repair below. A
    // buffer number without a slot drops the write.
    if (!isSystemBuffer(buffer)) {
        std::lock_guard const lock(readCacheMutex);
        if (std::string* const slot = internalSlot(internalBuffers, buffer))
            *slot = std::move(text);
        return;
    }
    // The desktop takes text as UTF-8: a program's stray bytes become U+FFFD.
    Unicode::repairUTF8(text);
    if (g_thread_self() == gtkThread) {
        dropWaitingClipboardWrite(buffer);
        setSystemText(std::move(text), buffer);
        return;
    }
    holdClipboardWriteForMainLoop(buffer, PendingClipboardWrite {.text = std::move(text)});
}

void LinuxClipboardClient::writeClipboardItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items)
{
    if (!isSystemBuffer(buffer)) {
        // An internal buffer holds a single text, so only the first text/plain item is kept. When
        // there is none, or it has no data, the buffer is emptied.
        auto const plain = std::ranges::find_if(items, [](ClipboardItem const& item) { return isTextPlain(item.type); });
        if (plain == items.end() || !plain->data || plain->length <= 0)
            writeClipboard(buffer, {});
        else
            writeClipboard(buffer, std::span<const char>(plain->data, static_cast<std::size_t>(plain->length)));
        return;
    }
    // The items are copied because a held write is applied after the caller's span may be gone.
    std::vector<Clipboard::RecordedItem> recorded;
    recorded.reserve(items.size());
    for (ClipboardItem const& item : items) {
        std::size_t const length = item.data && item.length > 0 ? static_cast<std::size_t>(item.length) : 0;
        recorded.push_back({std::string(item.type), std::string(item.data ? item.data : "", length)});
    }
    if (g_thread_self() == gtkThread) {
        dropWaitingClipboardWrite(buffer);
        setSystemItems(recorded, buffer);
        return;
    }
    holdClipboardWriteForMainLoop(buffer, PendingClipboardWrite {.hasItems = true, .items = std::move(recorded)});
}

std::int32_t LinuxClipboardClient::readClipboard(ClipboardBuffer, std::span<char> output)
{
    if (output.empty())
        return -1;
    std::lock_guard const lock(readCacheMutex);
    // -1 means that no answer has arrived, while an answer that is empty returns 0.
    if (!readCacheReady)
        return -1;
    std::size_t const count = std::min(readCacheText.size(), output.size());
    std::copy_n(readCacheText.data(), count, output.data());
    // An answer is handed out once; the next read gets -1 until new bytes are provided.
    readCacheText.clear();
    readCacheReady = false;
    return static_cast<std::int32_t>(count);
}

std::int32_t LinuxClipboardClient::readClipboardTypes(ClipboardBuffer buffer, std::span<char> output)
{
    if (!isSystemBuffer(buffer))
        return -1;
    std::lock_guard const lock(readCacheMutex);
    if (buffer != stagedBuffer || stagedItems.items.empty())
        return -1;
    std::size_t written = 0;
    for (ClipboardReadItemStaging::Item const& item : stagedItems.items) {
        std::size_t const separator = written == 0 ? 0 : 1;
        // Only whole type names are listed. With "text/plain" and "text/html" staged, 20 bytes
        // hold both and the space, while an output of 15 gets the first alone and the result is
        // 10.
        if (written + separator + item.type.size() > output.size())
            break;
        if (separator)
            output[written] = ' ';
        std::copy(item.type.begin(), item.type.end(), output.begin() + static_cast<std::ptrdiff_t>(written + separator));
        written += separator + item.type.size();
    }
    return static_cast<std::int32_t>(written);
}

std::int32_t LinuxClipboardClient::readClipboardItem(ClipboardBuffer buffer, std::string_view type,
                                                     std::span<char> output)
{
    if (!isSystemBuffer(buffer))
        return -1;
    std::lock_guard const lock(readCacheMutex);
    if (buffer != stagedBuffer)
        return -1;
    for (ClipboardReadItemStaging::Item const& item : stagedItems.items) {
        // Parameters and case are ignored, so a request for "text/plain" finds an item typed
        // "text/plain;charset=utf-8". The first match wins.
        if (!sameMimeType(item.type, type))
            continue;
        // Unlike readClipboard, this leaves the item staged, so it can be read again. A longer
        // item is cut to the output's size.
        std::size_t const count = std::min(item.bytes.size(), output.size());
        std::copy_n(item.bytes.data(), count, output.data());
        return static_cast<std::int32_t>(count);
    }
    return -1;
}

void LinuxClipboardClient::provideClipboardReadBytes(ClipboardBuffer, std::span<const char> bytes)
{
    std::lock_guard const lock(readCacheMutex);
    readCacheText.assign(bytes.begin(), bytes.end());
    // Set for empty bytes as well, so the reader can tell an empty answer from a missing one.
    readCacheReady = true;
}

void LinuxClipboardClient::provideClipboardReadItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items)
{
    if (!isSystemBuffer(buffer))
        return;
    std::lock_guard const lock(readCacheMutex);
    // One staging area serves both system buffers, so items for one replace those of the other.
    // The buffer's name changes under the same lock, so a reader cannot take the items for the
    // wrong buffer's.
    stagedItems.stage(items);
    stagedBuffer = buffer;
}

bool LinuxClipboardClient::requestClipboardRead(ClipboardBuffer buffer, std::string_view selectors,
                                                ClipboardReadConfirmation confirmation)
{
    // The acquire load pairs with the release store in setReadRequestHandler. Until a handler is
    // installed, the request is answered with false.
    ClipboardReadRequestHandler const handler = gReadRequestHandler.load(std::memory_order_acquire);
    return handler && handler(this, readHandlerContext, buffer, selectors, confirmation);
}

std::string LinuxClipboardClient::internalBuffer(ClipboardBuffer buffer)
{
    std::lock_guard const lock(readCacheMutex);
    std::string const* const slot = internalSlot(internalBuffers, buffer);
    // Returns a copy, as the slot may change once the lock is released. A buffer without a slot
    // reads as empty.
    return slot ? *slot : std::string();
}

namespace Clipboard {

void recordLastSetText(std::string text)
{
    lastSetTextStorage() = std::move(text);
}

std::string const& lastSetText()
{
    return lastSetTextStorage();
}

void setReadRequestHandler(ClipboardReadRequestHandler handler)
{
    gReadRequestHandler.store(handler, std::memory_order_release);
}

ClipboardReadRequestHandler readRequestHandler()
{
    return gReadRequestHandler.load(std::memory_order_acquire);
}

} // namespace Clipboard

} // namespace Halcyrune::Linux

namespace Halcyrune::PAL {

void clipboardSetText(std::string_view text)
{
    // Empty text leaves the clipboard and the remembered text as they were, unlike writeClipboard,
    // which passes empty text on.
    if (text.empty())
        return;
    Linux::Clipboard::recordLastSetText(std::string(text));
    if (GdkDisplay* const display = gdk_display_get_default())
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), std::string(text).c_str());
}

void bellRing(std::uint8_t mode)
{
    // Only modes 1 and 3 beep; any other value makes no sound.
    if (mode != 1 && mode != 3)
        return;
    if (GdkDisplay* const display = gdk_display_get_default())
        gdk_display_beep(display);
}

} // namespace Halcyrune::PAL
