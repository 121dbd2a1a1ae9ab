// The pane's clipboard client as its terminal sees it: the internal buffers, the read cache a completed read
// leaves, and the staged items of the extended clipboard reads. Without a display nothing reaches GDK.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "linux/LinuxClipboardClient.h"

namespace Halcyrune::Linux {
namespace {

// The item is given a pointer to the bytes, so they must outlive its use; the callers pass string
// literals.
ClipboardItem item(std::string_view type, std::string_view bytes)
{
    return {type, bytes.data(), static_cast<std::int32_t>(bytes.size())};
}

std::span<const char> bytesOf(std::string_view text)
{
    return {text.data(), text.size()};
}

// What a read into a destination of `room` bytes answers: the count, and the bytes written.
struct Read {
    std::int32_t count;
    std::string text;
};

// A negative count is clamped to 0 before the text is built, so a refusal comes back as its count
// with empty text. The count must not exceed the room, since that many characters are taken from
// the destination.
template <typename Function>
Read readInto(std::size_t room, Function read)
{
    std::vector<char> destination(room, '#');
    std::int32_t const count = read(std::span<char>(destination));
    return {count, std::string(destination.data(), static_cast<std::size_t>(std::max(count, 0)))};
}

TEST(LinuxClipboardClient, StagedTypesFillTheRoomTheyFitWhole)
{
    // Each type name is 9 bytes and the list puts a space between them, so both need 9 + 1 + 9 =
    // 19 bytes. Room for 12 holds the first name whole but not the second, and room for 8 holds
    // neither, which answers 0.
    LinuxClipboardClient client;
    std::array const staged {item("image/png", "PNG"), item("text/html", "<b>x</b>")};
    client.provideClipboardReadItems(ClipboardBuffer::clipboard, staged);
    struct Case {
        std::size_t room;
        std::int32_t count;
        std::string_view text;
    };
    for (Case const c : {Case {12, 9, "image/png"}, Case {8, 0, ""}, Case {19, 19, "image/png text/html"},
             Case {40, 19, "image/png text/html"}}) {
        Read const read = readInto(c.room, [&client](std::span<char> out) {
            return client.readClipboardTypes(ClipboardBuffer::clipboard, out);
        });
        EXPECT_EQ(read.count, c.count) << c.room;
        EXPECT_EQ(read.text, c.text) << c.room;
    }
    // Nothing staged for the buffer answers -1, which differs from the 0 for staged types that do
    // not fit.
    EXPECT_EQ(client.readClipboardTypes(ClipboardBuffer::primary, std::span<char>()), -1) << "staged from buffer 0";
}

TEST(LinuxClipboardClient, StagedItemsAreFoundByTypeWithoutParametersOrCase)
{
    LinuxClipboardClient client;
    std::array const staged {item("text/plain", "plain"), item("image/png", "PNG-bytes")};
    client.provideClipboardReadItems(ClipboardBuffer::clipboard, staged);
    // Reads one item by buffer and type, so the cases below differ just in those and in the room.
    auto readItem = [&client](ClipboardBuffer buffer, std::string_view type, std::size_t room) {
        return readInto(room, [&](std::span<char> out) { return client.readClipboardItem(buffer, type, out); });
    };
    // The request is in capitals and carries a parameter, yet finds the item staged as image/png.
    // It is also the second item, so the match goes by type and not by position.
    Read const png = readItem(ClipboardBuffer::clipboard, "IMAGE/PNG;q=1", 64);
    EXPECT_EQ(png.count, 9);
    EXPECT_EQ(png.text, "PNG-bytes");
    // Unlike the list of types, which drops a name that does not fit, an item's bytes are cut: 3
    // of the 9 are delivered.
    EXPECT_EQ(readItem(ClipboardBuffer::clipboard, "image/png", 3).text, "PNG") << "cut to the room";
    EXPECT_EQ(readItem(ClipboardBuffer::clipboard, "image/png", 64).count, 9) << "items stay for further reads";
    EXPECT_EQ(readItem(ClipboardBuffer::clipboard, "text/html", 64).count, -1);
    EXPECT_EQ(readItem(ClipboardBuffer::primary, "image/png", 64).count, -1) << "staged from the clipboard";
    EXPECT_EQ(readItem(ClipboardBuffer::cutBuffer0, "image/png", 64).count, -1);

    // Items offered for an internal buffer stage nothing.
    std::array const other {item("text/html", "html")};
    client.provideClipboardReadItems(static_cast<ClipboardBuffer>(3), other);
    // The full 9 bytes show that the ignored offer neither replaced nor cleared what was staged
    // before.
    EXPECT_EQ(readItem(ClipboardBuffer::clipboard, "image/png", 64).count, 9);
}

TEST(LinuxClipboardClient, OneReadTakesTheCachedText)
{
    LinuxClipboardClient client;
    auto take = [&client](std::size_t room) {
        return readInto(room, [&client](std::span<char> out) { return client.readClipboard(ClipboardBuffer::clipboard, out); });
    };
    EXPECT_EQ(take(16).count, -1) << "nothing read yet";
    // The bytes are provided for the primary buffer but taken through the clipboard buffer, so the
    // cached text is not tied to the buffer it was provided for.
    client.provideClipboardReadBytes(ClipboardBuffer::primary, bytesOf("hello"));
    // This has to come before the successful read: the next one still gets all 5 bytes, which
    // shows that a read without room leaves the cache in place.
    EXPECT_EQ(take(0).count, -1) << "no room takes nothing";
    Read const first = take(16);
    EXPECT_EQ(first.count, 5);
    EXPECT_EQ(first.text, "hello");
    // The successful read emptied the cache, so the same call answers as it did before anything
    // was provided.
    EXPECT_EQ(take(16).count, -1);
}

TEST(LinuxClipboardClient, InternalBuffersKeepThePlainTextOfAWrite)
{
    LinuxClipboardClient client;
    auto const buffer4 = ClipboardBuffer::cutBuffer0;
    // The image stands first, so the text has to be picked by its type, and its charset parameter
    // must not hide it.
    std::array const both {item("image/png", "PNG"), item("text/plain;charset=utf-8", "x")};
    client.writeClipboardItems(buffer4, both);
    EXPECT_EQ(client.internalBuffer(buffer4), "x");
    std::array const image {item("image/png", "PNG")};
    // The buffer still holds "x" from the write before, so an empty result means this write
    // cleared it and did not just skip the image.
    client.writeClipboardItems(buffer4, image);
    EXPECT_EQ(client.internalBuffer(buffer4), "") << "a write without text empties it";

    client.writeClipboard(ClipboardBuffer::secondary, bytesOf("second"));
    EXPECT_EQ(client.internalBuffer(ClipboardBuffer::secondary), "second");
    // A buffer never written reads as empty, and writing the secondary buffer did not spill into
    // it.
    EXPECT_EQ(client.internalBuffer(ClipboardBuffer::cutBuffer7), "");
    // Values past the last buffer touch nothing.
    client.writeClipboard(static_cast<ClipboardBuffer>(12), bytesOf("lost"));
    client.writeClipboard(static_cast<ClipboardBuffer>(255), bytesOf("lost"));
    // Asking for a buffer out of range answers empty text, so neither the write nor the lookup
    // reaches past the buffers.
    EXPECT_EQ(client.internalBuffer(static_cast<ClipboardBuffer>(12)), "");
    EXPECT_TRUE(client.requiresAsynchronousClipboardRead());
}

TEST(LinuxClipboardClient, MimeTypesCompareBeforeTheirParametersWithLettersFolded)
{
    struct Case {
        std::string_view type;
        bool plain;
    };
    // The type is cut at the semicolon and not trimmed: "text/plain ;charset=utf-8" leaves
    // "text/plain " with its space, which is no match. "text/plainer" shows that a shared
    // beginning is not enough.
    for (Case const c : {Case {"text/plain", true}, Case {"text/plain;charset=utf-8", true}, Case {"TEXT/PLAIN", true},
             Case {"text/plain ;charset=utf-8", false}, Case {"text/plainer", false}, Case {"text/html", false}})
        EXPECT_EQ(isTextPlain(c.type), c.plain) << c.type;
}

TEST(LinuxClipboardClient, WithoutAHandlerReadsAreRefusedAtOnce)
{
    LinuxClipboardClient client;
    // The handler is reached without a client object, so it is shared state. A test in this
    // program that left one installed would make the refusal below meaningless, hence the check
    // first.
    ASSERT_EQ(Clipboard::readRequestHandler(), nullptr);
    EXPECT_FALSE(client.requestClipboardRead(ClipboardBuffer::clipboard, "c", ClipboardReadConfirmation::askUser));
}

TEST(LinuxClipboardClient, AnEmptyCopyChangesNothing)
{
    // The record is filled beforehand so that an empty copy which overwrote it would show as a
    // changed text.
    Clipboard::recordLastSetText("kept");
    PAL::clipboardSetText("");
    EXPECT_EQ(Clipboard::lastSetText(), "kept");
}

} // namespace
} // namespace Halcyrune::Linux
