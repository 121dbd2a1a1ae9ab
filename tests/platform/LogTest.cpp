/*
 * Checks that a log line reaches its stream as one complete write, that the generated build texts
 * have fixed values and lengths, and that a diagnostic call leaves its terminal argument
 * unchanged. The log cases print to a stdio stream whose callback stores each chunk it gets, so
 * the test can count writes as well as compare text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/BuildIdentity.h"
#include "platform/Diagnostics.h"
#include "platform/Log.h"

using namespace Halcyrune;

namespace {

// An unbuffered stream that records each write it receives.
struct RecordingStream {
    std::vector<std::string> writes;
    std::FILE* file = nullptr;

    RecordingStream()
    {
        cookie_io_functions_t io{};
        io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
            static_cast<RecordingStream*>(cookie)->writes.emplace_back(data, size);
            return static_cast<ssize_t>(size);
        };
        // The stream keeps this object's address as its cookie, so the object must stay where it
        // was built.
        file = fopencookie(this, "w", io);
        // Buffering must be off before the first output, or stdio would join separate writes and
        // hide them from the count.
        setvbuf(file, nullptr, _IONBF, 0);
    }
    ~RecordingStream() { std::fclose(file); }
};

} // namespace

TEST(LogLine, WritesEachLineInOneWrite)
{
    struct Case {
        std::string expected;
        void (*log)(std::FILE*);
    };
    const std::string longText(6000, 'x');
    // Static because a lambda that converts to a plain function pointer cannot capture a local.
    static std::string longArgument;
    longArgument = longText;
    const Case cases[] = {
        {"plain text\n", [](std::FILE* f) { PAL::logLine(f, "plain text"); }},
        {"halcyrune: a.toml:3: bad\n", [](std::FILE* f) { PAL::logLine(f, "halcyrune: {}:{}: {}", "a.toml", 3, "bad"); }},
        {"[]\n", [](std::FILE* f) { PAL::logLine(f, "[{}]", std::string()); }},
        {"00FF true 1.5 -7 18446744073709551615\n",
         [](std::FILE* f) { PAL::logLine(f, "{:04X} {} {} {} {}", 255, true, 1.5, -7, UINT64_MAX); }},
        {longText + "\n", [](std::FILE* f) { PAL::logLine(f, "{}", longArgument); }},
    };
    for (const Case& c : cases) {
        RecordingStream stream;
        c.log(stream.file);
        // The cut to 40 characters keeps the 6001-byte case from flooding a failure message.
        ASSERT_EQ(stream.writes.size(), 1u) << c.expected.substr(0, 40);
        EXPECT_EQ(stream.writes[0], c.expected);
    }
}

TEST(BuildIdentity, ConstantsAreThePlainTexts)
{
    EXPECT_EQ(Generated::buildVersion(), "0.3.2");
    EXPECT_EQ(Generated::buildVersion().size(), 5u);
    EXPECT_EQ(Generated::buildIdentity(), "6e3f0c2a");
    EXPECT_EQ(Generated::buildIdentity().size(), 8u);
}

TEST(Diagnostics, DiagLogHasNoEffect)
{
    // Never dereferences the terminal, whatever the event.
    alignas(16) unsigned char storage[64] = {};
    auto& terminal = *reinterpret_cast<Terminal*>(storage);
    Diagnostics::diagLog(terminal, "esc-miss", 'Q');
    Diagnostics::diagLog(terminal, "reply-dropped", 4096);
    for (unsigned char byte : storage)
        EXPECT_EQ(byte, 0);
}
