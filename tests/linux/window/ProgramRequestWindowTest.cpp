// What a program in a pane may ask of the terminal, in the real window: replies that would hand it the
// title or the screen's contents, and keys it would redefine, are refused unless [capabilities.local]
// allows them. The program writes what it receives to a file; a device attributes request sent last
// marks the end of the replies, which come back in order.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/KeyInput.h"

namespace Halcyrune::Linux {
namespace {

struct ProgramRequestCase {
    const char* name;
    const char* configuration;
    bool allowed;
};

void PrintTo(ProgramRequestCase const& test, std::ostream* out)
{
    *out << test.name;
}

class ProgramRequests : public WindowFixture, public ::testing::WithParamInterface<ProgramRequestCase> {};

TEST_P(ProgramRequests, TitleChecksumAndUserKeysFollowTheProgramsDecisions)
{
    writeConfiguration(GetParam().configuration);
    // F6 redefined as "echo" (hex 6563686f); the title set, then asked for; a checksum of the first cell.
    std::string const script = "stty raw -echo; printf '\\033P0;1|17/6563686f\\033\\\\\\033]2;SECRET\\007"
                               "\\033[21t\\033[1;1;1;1;1;1*y\\033[c'; cat >"
        + path("replies") + "; sleep 60";
    runShell(script, [this] {
        // The device attributes reply ends in "c".
        std::string replies;
        ASSERT_TRUE(waitFor([&] {
            replies = slurp(path("replies"));
            return !replies.empty() && replies.back() == 'c';
        })) << replies;
        bool const titleReported = replies.find("SECRET") != std::string::npos;
        bool const checksumReported = replies.find("\033P1!~") != std::string::npos;
        EXPECT_EQ(titleReported, GetParam().allowed) << replies;
        EXPECT_EQ(checksumReported, GetParam().allowed) << replies;

        std::size_t const before = replies.size();
        onKeyPressed(nullptr, GDK_KEY_F6, 0, 0, nullptr);
        onKeyReleased(nullptr, GDK_KEY_F6, 0, 0, nullptr);
        std::string const key = waitForBytes(path("replies"), before + 4).substr(before);
        EXPECT_EQ(key.starts_with("echo"), GetParam().allowed) << key;
        if (!GetParam().allowed) {
            EXPECT_EQ(waitForBytes(path("replies"), before + 5).substr(before), "\033[17~");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(ProgramRequestWindow, ProgramRequests,
    ::testing::Values(ProgramRequestCase {"Defaults", "", false},
        ProgramRequestCase {"AllowedByConfiguration",
            "[capabilities.local]\nread_exfiltration = \"allow\"\nhost_escaping = \"allow\"\n", true},
        ProgramRequestCase {"DeniedByConfiguration",
            "[capabilities.local]\nread_exfiltration = \"deny\"\nhost_escaping = \"prompt\"\n", false}),
    [](const ::testing::TestParamInfo<ProgramRequestCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Halcyrune::Linux
