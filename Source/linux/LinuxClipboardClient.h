#pragma once

// The pane's clipboard client: what its terminal writes to the clipboard, the primary selection and the
// ten internal buffers, and what a completed clipboard read left for the terminal to take. The terminal
// calls it on the pane's ingest thread while it parses, the front end on the GTK thread; every GDK call is
// made on the GTK thread, writes from elsewhere are posted there.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt/Clients.h"

typedef struct _GThread GThread;

namespace Halcyrune::Linux {

// The items of the last completed read of the clipboard or the primary selection, in staging order.
struct ClipboardReadItemStaging {
    struct Item {
        std::string type;
        std::vector<char> bytes;
    };
    std::vector<Item> items;

    // Replaces the staged items with copies of these.
    void stage(std::span<const ClipboardItem> items);
};

// A MIME type's part before its first ";", compared with ASCII letters folded.
bool sameMimeType(std::string_view left, std::string_view right);
bool isTextPlain(std::string_view type);

class LinuxClipboardClient final : public ClipboardClient {
public:
    LinuxClipboardClient();
    ~LinuxClipboardClient() override;
    LinuxClipboardClient(LinuxClipboardClient const&) = delete;
    LinuxClipboardClient& operator=(LinuxClipboardClient const&) = delete;

    void writeClipboardItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items) override;
    std::int32_t readClipboardTypes(ClipboardBuffer buffer, std::span<char> output) override;
    std::int32_t readClipboardItem(ClipboardBuffer buffer, std::string_view type, std::span<char> output) override;
    void writeClipboard(ClipboardBuffer buffer, std::span<const char> bytes) override;
    std::int32_t readClipboard(ClipboardBuffer buffer, std::span<char> output) override;
    void provideClipboardReadBytes(ClipboardBuffer buffer, std::span<const char> bytes) override;
    void provideClipboardReadItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items) override;
    bool requiresAsynchronousClipboardRead() override { return true; }
    bool requestClipboardRead(ClipboardBuffer buffer, std::string_view selectors,
                              ClipboardReadConfirmation confirmation) override;

    // A copy of an internal buffer (2 to 11); empty for any other value.
    std::string internalBuffer(ClipboardBuffer buffer);

    GThread* gtkThread;
    // Handed unchanged to the read-request handler: the pane that owns the client, once it is wired.
    void* readHandlerContext = nullptr;

private:
    std::mutex readCacheMutex;
    std::string readCacheText;
    bool readCacheReady = false;
    ClipboardReadItemStaging stagedItems;
    ClipboardBuffer stagedBuffer = ClipboardBuffer::clipboard;
    std::array<std::string, 12> internalBuffers;
};

// True when the request was taken and will be answered through the pane's session.
using ClipboardReadRequestHandler = bool (*)(LinuxClipboardClient* client, void* context, ClipboardBuffer buffer,
                                             std::string_view tag, ClipboardReadConfirmation confirmation);

namespace Clipboard {

// One MIME type and its bytes on the way to the GTK thread, or captured from the desktop.
struct RecordedItem {
    std::string type;
    std::string bytes;
};

// The last text this process put on the clipboard or the primary selection; GTK thread only.
void recordLastSetText(std::string text);
std::string const& lastSetText();

// Activation installs the handler once; ingest threads read it from then on.
void setReadRequestHandler(ClipboardReadRequestHandler handler);
ClipboardReadRequestHandler readRequestHandler();

} // namespace Clipboard

} // namespace Halcyrune::Linux

namespace Halcyrune::PAL {

// Puts the text on the desktop clipboard (never the primary selection); an empty text does nothing.
// GTK thread.
void clipboardSetText(std::string_view text);

// Beeps the display when the bell mode (bit 0 audible, bit 1 visual) asks for an audible bell and for
// nothing but a visual one besides.
void bellRing(std::uint8_t mode);

} // namespace Halcyrune::PAL
