#pragma once

// What the clipboard commands (OSC 52 and the extended clipboard OSC 5522) keep between sequences:
// the read that waits for the front end's decision, the chunks of a long write, and the open typed
// write session. The OSC component works on it; the record lives here because the Terminal holds it.

#include "text/ByteBuffer.h"
#include "vt/ClientTypes.h"

#include <cstdint>
#include <memory>

namespace Halcyrune::VT {

// The one deferred read that may wait at a time. A hard reset keeps it, so the late answer still
// finds its request.
struct ClipboardReadWait {
    bool clipboardReadPending = false;
    bool pendingReadTerminatedByBell = false;
    bool extendedReadPending = false;  // the waiting read is an OSC 5522 read
    bool extendedReadTypeList = false; // it asks for the list of types
    ClipboardBuffer extendedReadBuffer = ClipboardBuffer::clipboard;
    char extendedReadId[65] = {};
    char extendedReadTypes[256] = {}; // space-separated
};

// An OSC 52 write arriving in chunks, joined before it is applied.
struct ClipboardChunks {
    static constexpr int dataLimit = 1048576;

    ByteBuffer osc52ChunkData; // the base64 text so far
    bool osc52ChunkActive = false;
    bool osc52ChunkOverflowed = false; // passed the limit: the rest is dropped, nothing written
    char osc52ChunkSelectors[16] = {};
};

struct ClipboardWriteItem {
    ByteBuffer data;
    char type[128] = {};
    bool writeSawPadding = false; // the data ended with '=': nothing more may follow
};

// An open OSC 5522 write session: typed items collected until the closing packet.
struct ClipboardWriteSession {
    static constexpr int itemLimit = 8;
    static constexpr int totalLimit = 8388608;
    static constexpr int aliasLimit = 512;

    bool writeSessionPrimary = false;
    bool writeSessionOverflowed = false; // a limit was passed; the data is dropped
    char writeSessionId[65] = {};
    ClipboardWriteItem writeItems[itemLimit];
    std::int32_t writeItemCount = 0;
    std::int32_t writeTotal = 0;
    char writeCurrentType[128] = {};
    char writePendingQuad[4] = {}; // base64 characters carried to the next packet
    std::uint8_t writePendingCount = 0;
    ByteBuffer writeAliases; // aliases of text/plain, space-separated
};

struct ClipboardState {
    ClipboardReadWait read;
    ClipboardChunks chunks;
    std::unique_ptr<ClipboardWriteSession> writeSession; // null while no session is open
    ByteBuffer committedAliases; // the aliases of the last committed session, for later reads
};

} // namespace Halcyrune::VT
