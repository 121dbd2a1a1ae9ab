/*
 * Feeds terminals whole graphics commands as bytes and compares both sides of the outcome: the
 * reply text and what the image store then holds. In most tests control goes through replyTo,
 * which runs the byte pipeline to the end of a batch, so decode jobs are completed before the
 * replies are taken. The displacement test stops between queueing and decoding by collecting the
 * jobs itself, and the last two tests call the storing function directly to leave a job pending.
 * Within a test the steps share one terminal, so later expectations rest on the images earlier
 * ones stored.
 */
#include <gtest/gtest.h>

#include "KittyTesting.h"
#include "codec/MagickFixtures.h"
#include "codec/WidePNG.h"
#include "media/ImageStore.h"
#include "media/KittyGraphics.h"
#include "platform/TaskQueue.h"
#include "vt/BytePipeline.h"
#include "vt/WaitingDecodes.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Kitty transmissions by medium: direct data plain and compressed, files, temporary files and shared
// memory read through a file-read client, PNGs from ImageMagick, and the decode jobs' generation check.

namespace {

namespace Image = Halcyrune::Image;
namespace Kitty = Halcyrune::Kitty;
using Halcyrune::Terminal;
using KittyTesting::command;
using KittyTesting::imageWithId;
using KittyTesting::reply;

// Returns size copies of value as a zlib stream, or an empty vector when compression fails.
// Callers choose size to match or miss a picture's byte count: 2 × 2 pixels at 24 bits take 12
// bytes.
std::vector<std::uint8_t> zlibStream(std::size_t size, std::uint8_t value)
{
    const std::vector<std::uint8_t> plain(size, value);
    // The bound is the worst case for this input length, so the buffer is large enough even if the
    // data doesn't shrink.
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> stream(length);
    if (compress2(stream.data(), &length, plain.data(), static_cast<uLong>(plain.size()), 9) != Z_OK)
        return {};
    // compress2 has replaced length with the bytes it really wrote; without the cut the stream
    // would carry trailing zeros from the buffer.
    stream.resize(length);
    return stream;
}

// Works for queued decodes too, because the end of the fed batch completes them before the replies
// are collected. Each expectation therefore sees just the answer to its own command.
std::string replyTo(Terminal& terminal, const std::string& bytes)
{
    MediaTesting::feed(terminal, bytes);
    return KittyTesting::replies(terminal);
}

TEST(KittyTransmission, InflatesCompressedData)
{
    auto terminal = MediaTesting::mediaTerminal();
    // The geometry s=2,v=2 with f=24 needs 2 * 2 * 3 = 12 bytes. The first stream inflates to
    // exactly that, the second to one byte more.
    const std::string fits = KittyTesting::base64(zlibStream(12, 0x42));
    const std::string longer = KittyTesting::base64(zlibStream(13, 0x42));
    EXPECT_EQ(replyTo(*terminal, command("a=t,f=24,s=2,v=2,o=z,i=1", fits)), reply("i=1", "OK"));
    const Image::TerminalImage* image = imageWithId(*terminal, 1);
    ASSERT_NE(image, nullptr);
    // Index 11 is the last of the 12 bytes, so the check shows that the stream was inflated to its
    // end.
    EXPECT_EQ(image->pixels[11], 0x42);
    // More than the geometry holds is a size mismatch from the completion; so is less, and a damaged stream.
    EXPECT_EQ(replyTo(*terminal, command("a=t,f=24,s=2,v=2,o=z,i=2", longer)), reply("i=2", "EINVAL:payload size mismatch"));
    // Three rows need 18 bytes and the stream yields 12, which is the short case.
    EXPECT_EQ(replyTo(*terminal, command("a=t,f=24,s=2,v=3,o=z,i=2", fits)), reply("i=2", "EINVAL:payload size mismatch"));
    // The text decodes from base64 to six zero bytes, which can't begin a zlib stream because the
    // header names no deflate method.
    EXPECT_EQ(replyTo(*terminal, command("a=t,f=24,s=2,v=2,o=z,i=2", "AAAAAAAA")), reply("i=2", "EINVAL:payload size mismatch"));
    // The three failed transmissions shared id 2, so one lookup shows that none of them left a
    // partial picture behind.
    EXPECT_EQ(imageWithId(*terminal, 2), nullptr);
    // A frame and a query inflate at once.
    EXPECT_EQ(replyTo(*terminal, command("a=f,o=z,i=1", fits)), reply("i=1", "OK"));
    // The same 13-byte stream that gave a size mismatch for a transmission gives an inflate error
    // here, since a frame doesn't go through the queued completion.
    EXPECT_EQ(replyTo(*terminal, command("a=f,o=z,i=1", longer)), reply("i=1", "EINVAL:zlib inflate failed"));
    EXPECT_EQ(replyTo(*terminal, command("a=q,f=24,s=2,v=2,o=z,i=9", fits)), reply("i=9", "OK"));
}

// A store with room for two 2 × 2 pictures: a third one's decode finds the oldest already gone, so its
// pixels never come on top of a full store; one that replaces a stored picture displaces no other.
TEST(KittyTransmission, APictureDisplacesOthersBeforeItIsDecoded)
{
    auto terminal = MediaTesting::mediaTerminal();
    // Two pictures of 12 bytes fill the budget exactly, so a third can be stored only after one
    // has gone.
    terminal->imageByteBudget = 2 * 12;
    const std::string pixels = KittyTesting::base64(zlibStream(12, 0x42));
    ASSERT_EQ(replyTo(*terminal, command("a=t,f=24,s=2,v=2,o=z,i=1", pixels)), reply("i=1", "OK"));
    ASSERT_EQ(replyTo(*terminal, command("a=t,f=24,s=2,v=2,o=z,i=2", pixels)), reply("i=2", "OK"));
    struct Case {
        std::uint32_t id;
        std::uint32_t goneBeforeDecode; // 0: none
        std::uint32_t keptThroughout;
    };
    // The cases run in this order on one terminal and build on each other. The store starts with 1
    // and 2; storing 3 pushes out 1 and leaves 2 and 3. Sending 3 again and then 2 again replaces
    // a stored picture each time, so the other one must stay.
    for (const Case& c : {Case {3, 1, 2}, Case {3, 0, 2}, Case {2, 0, 3}}) {
        SCOPED_TRACE(c.id);
        Halcyrune::VT::WaitingDecodes waiting;
        const std::string sequence = command("a=t,f=24,s=2,v=2,o=z,i=" + std::to_string(c.id), pixels);
        bool cleared = false;
        // Passing a WaitingDecodes makes the pipeline hand the job over instead of finishing it
        // within the call. This opens the gap in which the store can be examined before any pixels
        // are decoded.
        Halcyrune::VT::processBytesUpToSyncClear(terminal.get(), sequence, &cleared, nullptr, &waiting);
        ASSERT_FALSE(waiting.empty());
        if (c.goneBeforeDecode != 0) {
            EXPECT_EQ(imageWithId(*terminal, c.goneBeforeDecode), nullptr);
        }
        EXPECT_NE(imageWithId(*terminal, c.keptThroughout), nullptr);
        // The decode runs first and its result is then completed on the terminal; the reply and
        // the stored picture are expected after the second step.
        waiting.run();
        Halcyrune::VT::completeWaitingDecodes(*terminal, waiting);
        EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=" + std::to_string(c.id), "OK"));
        EXPECT_NE(imageWithId(*terminal, c.id), nullptr);
        EXPECT_NE(imageWithId(*terminal, c.keptThroughout), nullptr);
        // Two pictures of 12 bytes remain after every case, so a replacement is not counted twice.
        EXPECT_EQ(Image::totalBytes(terminal.get()), 24u);
    }
}

// Covers t=f and t=t with one client that reads real files. The steps depend on order: the
// temporary file is created, queried and then consumed, and the changes to the client's flag and
// the terminal's origin come last because they affect whatever follows.
TEST(KittyTransmission, ReadsFilesThroughTheClient)
{
    MagickFixtures::ScratchDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    const std::filesystem::path plain = directory.path / "pixels.rgb";
    const std::filesystem::path temporary = directory.path / "tty-graphics-protocol-1.rgb";
    const std::filesystem::path packed = directory.path / "packed.z";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the terminal reads it.
    std::ofstream(plain, std::ios::binary) << std::string(12, '\x33');
    const std::vector<std::uint8_t> stream = zlibStream(12, 0x44);
    // The length is passed explicitly because compressed data may contain zero bytes, which would
    // end a C string early.
    std::ofstream(packed, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                  static_cast<std::streamsize>(stream.size()));

    KittyTesting::RealFileReadClient client;
    auto terminal = MediaTesting::mediaTerminal();
    // The cast picks the interface under which the client is installed; the removal at the end
    // uses a null pointer of the same type.
    Halcyrune::installClient(*terminal, static_cast<Halcyrune::FileReadClient*>(&client));
    const auto named = [](const std::filesystem::path& path) { return KittyTesting::base64(path.string()); };

    EXPECT_EQ(replyTo(*terminal, command("a=t,t=f,f=24,s=2,v=2,i=1", named(plain))), reply("i=1", "OK"));
    ASSERT_NE(imageWithId(*terminal, 1), nullptr);
    EXPECT_EQ(imageWithId(*terminal, 1)->pixels[0], 0x33);
    EXPECT_TRUE(std::filesystem::exists(plain));
    // A path with "." and ".." in it is read once normalised.
    const std::string winding = directory.path.string() + "/./sub/../pixels.rgb";
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=f,f=24,s=2,v=2,i=2", KittyTesting::base64(winding))), reply("i=2", "OK"));
    // One column by two rows needs 6 bytes and the file has 12. An uncompressed file that is too
    // long has its own error text, unlike a direct stream of the wrong size.
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=f,f=24,s=1,v=2,i=3", named(plain))), reply("i=3", "EINVAL:payload too large"));
    // The file's own length differs from the 12 bytes of the geometry, so with o=z the size has to
    // be judged after inflating.
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=f,f=24,s=2,v=2,o=z,i=4", named(packed))), reply("i=4", "OK"));
    EXPECT_EQ(imageWithId(*terminal, 4)->pixels[5], 0x44);

    // The first two paths, a relative one and one that climbs above the root, are refused as
    // paths. The third is well formed but has no file, so it gets as far as the read and fails
    // there.
    const char* refusals[][2] = {
        {"pixels.rgb", "EPERM:outside confinement"},
        {"/../etc/passwd", "EPERM:outside confinement"},
        {"/nonexistent/halcyrune-kitty", "EBADF:file transport failed"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(replyTo(*terminal, command("a=t,t=f,f=24,s=2,v=2,i=5", KittyTesting::base64(row[0]))), reply("i=5", row[1]));
    }
    // A temporary file must name the protocol; a query keeps it, a transmission removes it.
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=t,f=24,s=2,v=2,i=5", named(plain))), reply("i=5", "EPERM:outside confinement"));
    std::ofstream(temporary, std::ios::binary) << std::string(12, '\x55');
    EXPECT_EQ(replyTo(*terminal, command("a=q,t=t,f=24,s=2,v=2,i=6", named(temporary))), reply("i=6", "OK"));
    EXPECT_TRUE(std::filesystem::exists(temporary));
    // The query before left the file in place, which is what lets this transmission read it again.
    EXPECT_EQ(replyTo(*terminal, command("a=T,t=t,f=24,s=2,v=2,i=6", named(temporary))), reply("i=6", "OK"));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    // The temporary file is already gone by now, yet the answer names the transport and not a
    // failed read, so the client's ability is what decides.
    client.temporaryFiles = false;
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=t,f=24,s=2,v=2,i=7", named(temporary))),
              reply("i=7", "ENOTSUP:temporary file transport unavailable"));

    // A child program's terminal without a policy may not name files.
    terminal->capabilityOrigin = 2;
    // This is the file and geometry that succeeded as id 1, so the changed origin alone accounts
    // for the refusal.
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=f,f=24,s=2,v=2,i=8", named(plain))), reply("i=8", "EPERM:capability denied"));
    Halcyrune::installClient(*terminal, static_cast<Halcyrune::FileReadClient*>(nullptr));
}

// Follows a shared memory object through a query, which leaves it in place, and a transmission,
// which removes it, and then covers the refusals. Each block creates its own object under the same
// name, which works because the previous one is gone by then.
TEST(KittyTransmission, ReadsSharedMemory)
{
    KittyTesting::RealFileReadClient client;
    auto terminal = MediaTesting::mediaTerminal();
    Halcyrune::installClient(*terminal, static_cast<Halcyrune::FileReadClient*>(&client));
    // The process id keeps test processes that run at the same time from using each other's
    // object.
    const std::string name = "/halcyrune-kitty-" + std::to_string(::getpid());
    // At f=32 a 2 × 2 picture takes 2 * 2 * 4 = 16 bytes, so index 15 below is its last byte.
    const std::vector<std::uint8_t> pixels(16, 0x66);
    {
        KittyTesting::SharedMemoryObject object(name, pixels);
        EXPECT_EQ(replyTo(*terminal, command("a=q,t=s,f=32,s=2,v=2,i=1", KittyTesting::base64(name))), reply("i=1", "OK"));
        EXPECT_TRUE(object.exists());
        EXPECT_EQ(replyTo(*terminal, command("a=t,t=s,f=32,s=2,v=2,i=1", KittyTesting::base64(name))), reply("i=1", "OK"));
        EXPECT_FALSE(object.exists());
        ASSERT_NE(imageWithId(*terminal, 1), nullptr);
        EXPECT_EQ(imageWithId(*terminal, 1)->pixels[15], 0x66);
    }
    {
        // S reads fewer bytes than the geometry needs.
        KittyTesting::SharedMemoryObject object(name, pixels);
        // S=8 limits the read to half of the 16 bytes needed, although the object itself is large
        // enough.
        EXPECT_EQ(replyTo(*terminal, command("a=t,t=s,f=32,s=2,v=2,S=8,i=2", KittyTesting::base64(name))),
                  reply("i=2", "EINVAL:payload size mismatch"));
    }
    // With its slash this name has 32 characters. The others fail by a second slash, by a missing
    // first slash and by having nothing after the slash.
    const std::string longName = "/" + std::string(31, 'n');
    const char* badNames[] = {longName.c_str(), "/a/b", "noslash", "/"};
    for (const char* bad : badNames) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(replyTo(*terminal, command("a=t,t=s,f=32,s=2,v=2,i=3", KittyTesting::base64(bad))),
                  reply("i=3", "EINVAL:invalid shared memory name"));
    }
    // The name is well formed but no such object exists, so the error comes from the read and not
    // from the name check.
    EXPECT_EQ(replyTo(*terminal, command("a=t,t=s,f=32,s=2,v=2,i=3", KittyTesting::base64("/halcyrune-kitty-none"))),
              reply("i=3", "EBADF:shared memory read failed"));
    Halcyrune::installClient(*terminal, static_cast<Halcyrune::FileReadClient*>(nullptr));
}

// Has ImageMagick write PNGs of several kinds and checks the format each is stored in, its byte
// count and its first pixel. Where convert is missing the whole test is skipped, including the
// wide picture at the end, which doesn't need it.
TEST(KittyTransmission, DecodesImageMagickPNGs)
{
    if (!MagickFixtures::convertAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    MagickFixtures::ScratchDirectory directory;
    struct PNGCase {
        const char* arguments;
        const char* file;
        std::uint16_t format;
        std::uint8_t first[4];
    };
    // The PNG24 picture is expected to stay at three bytes per pixel; the other three come out
    // with an alpha byte of 255. The 16-bit picture is reduced to eight bits per channel, so its
    // first pixel reads 33 66 99 again.
    const PNGCase cases[] = {
        {"-size 40x32 xc:'#00ff00'", "PNG24:t.png", 24, {0, 255, 0, 0}},
        {"-size 40x32 xc:'#00ff00'", "g.png", 32, {0, 255, 0, 255}},
        {"-size 4x4 gradient:black-white", "grey.png", 32, {0, 0, 0, 255}},
        {"-size 4x4 xc:'#336699' -depth 16", "PNG48:deep.png", 32, {0x33, 0x66, 0x99, 255}},
    };
    std::vector<MagickFixtures::Picture> pictures;
    for (const PNGCase& row : cases)
        pictures.push_back({row.arguments, row.file});
    ASSERT_TRUE(MagickFixtures::convertAll(directory, pictures));
    for (const PNGCase& row : cases) {
        SCOPED_TRACE(row.file);
        const std::vector<std::uint8_t> png = MagickFixtures::readBytes(directory.path / MagickFixtures::fileOf(row.file));
        ASSERT_FALSE(png.empty());
        // A new terminal for each picture means that id 5 can't still hold the previous one.
        auto terminal = MediaTesting::mediaTerminal();
        EXPECT_EQ(replyTo(*terminal, command("a=T,f=100,i=5", KittyTesting::base64(png))), reply("i=5", "OK"));
        const Image::TerminalImage* image = imageWithId(*terminal, 5);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->format, row.format);
        // For the 40 × 32 pictures this is 3840 bytes at 24 bits and 5120 at 32.
        EXPECT_EQ(image->byteCount, std::uint32_t(image->width) * image->height * (row.format == 32 ? 4 : 3));
        // Dividing the format by eight gives three or four channels, so the fourth expected value
        // of the 24-bit row is filler and isn't compared.
        for (int channel = 0; channel < row.format / 8; ++channel)
            EXPECT_EQ(image->pixels[channel], row.first[channel]) << channel;
        EXPECT_EQ(replyTo(*terminal, command("a=q,f=100,i=6", KittyTesting::base64(png))), reply("i=6", "OK"));
    }
    // Wider than the decoder goes.
    const std::vector<std::uint8_t> wide = WidePNG::greyRow(70000);
    auto terminal = MediaTesting::mediaTerminal();
    EXPECT_EQ(replyTo(*terminal, command("a=t,f=100,i=7", KittyTesting::base64(wide))), reply("i=7", "EINVAL:png decode failed"));
}

// Calls the storing function without the byte pipeline, so no batch end completes the job and it
// stays in the queue until the test drains it or ends the terminal.
TEST(KittyTransmission, StaleJobsStoreNothing)
{
    const std::string stream = KittyTesting::base64(zlibStream(12, 1));
    auto terminal = MediaTesting::mediaTerminal();
    Kitty::GraphicsControl control = Kitty::parseControl("a=t,f=24,s=2,v=2,o=z,i=3");
    Kitty::kittyStoreDirectImage(*terminal, &control, stream, Kitty::TransmitDisplay::transmitOnly);
    ASSERT_NE(terminal->inflateQueue, nullptr);
    EXPECT_EQ(terminal->inflateQueue->pendingCount(), 1u);
    // A hard reset between the job and its completion: the completion stores nothing and says nothing.
    ++terminal->decodeGeneration;
    Kitty::drainAsyncDecodes(terminal.get());
    EXPECT_EQ(imageWithId(*terminal, 3), nullptr);
    EXPECT_EQ(KittyTesting::replies(*terminal), "");

    // Jobs still queued when the terminal ends are freed with it (the sanitizer build checks).
    Kitty::kittyStoreDirectImage(*terminal, &control, stream, Kitty::TransmitDisplay::transmitOnly);
    const Kitty::GraphicsControl png = Kitty::parseControl("a=t,f=100,i=4");
    // The payload is no PNG, which doesn't matter because this job is only queued and the terminal
    // ends before it is decoded.
    Kitty::kittyStoreDirectImage(*terminal, &png, std::string_view("AAAA"), Kitty::TransmitDisplay::transmitOnly);
    ASSERT_NE(terminal->pngDecodeQueue, nullptr);
    EXPECT_EQ(terminal->pngDecodeQueue->pendingCount(), 1u);
    // Neither the inflate job nor the PNG job has been drained at this point, so the terminal's
    // end has to release both.
    terminal.reset();
}

TEST(KittyTransmission, OutputBatchEndStoresPendingJobs)
{
    auto terminal = MediaTesting::mediaTerminal();
    Kitty::GraphicsControl control = Kitty::parseControl("a=t,f=24,s=2,v=2,o=z,i=3");
    Kitty::kittyStoreDirectImage(*terminal, &control, KittyTesting::base64(zlibStream(12, 1)),
                                 Kitty::TransmitDisplay::transmitOnly);
    EXPECT_EQ(imageWithId(*terminal, 3), nullptr);
    // The byte has nothing to do with graphics: reaching the end of any batch is enough to
    // complete the job, store the picture and send its reply.
    MediaTesting::feed(*terminal, "x");
    EXPECT_NE(imageWithId(*terminal, 3), nullptr);
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=3", "OK"));
}

} // namespace
