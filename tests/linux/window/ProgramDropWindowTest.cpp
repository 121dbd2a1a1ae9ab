// A drag out of a pane whose program enabled dragging out (OSC 72) into another toolkit window's text
// field, which then holds the program's offered text; and a drag from another toolkit window onto the
// pane, whose program registered as a drop target: the program sees the drag, accepts text/plain, reads
// it after the drop and finishes the drop. The drags are made with XTEST (xdotool) on an X server of the
// test's own.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "media/DragDropSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

class ProgramDropWindow : public WindowFixture {
public:
    ProgramDropWindow()
    {
        m_ownDisplay = true;
        m_waitForPicture = true;
    }
};

// Starts a program without waiting for it; its process id, or none.
std::optional<GPid> spawn(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                       nullptr, nullptr, &pid, nullptr))
        return std::nullopt;
    return pid;
}

void stop(std::optional<GPid> pid)
{
    if (!pid)
        return;
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    g_spawn_close_pid(*pid);
}

// The pane's middle in the display's coordinates (the window sits at the display's corner).
std::pair<int, int> paneMiddle()
{
    graphene_point_t origin;
    graphene_point_t const corner = GRAPHENE_POINT_INIT(0, 0);
    GtkWidget* const picture = activePane()->picture;
    if (!gtk_widget_compute_point(picture, app().window, &corner, &origin))
        return {0, 0};
    return {int(origin.x) + gtk_widget_get_width(picture) / 2, int(origin.y) + gtk_widget_get_height(picture) / 2};
}

TEST_F(ProgramDropWindow, ADraggedTextReachesTheRegisteredProgramAndTheProgramsOfferIsDraggedOut)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    std::string const peerLog = path("peer.log");
    std::string const sourceLog = path("source.log");
    std::string const fieldLog = path("field.log");
    std::string skipped;
    runWindow({HALCYRUNE_DROP_PEER, peerLog, "offered text"}, [&] {
        ASSERT_TRUE(waitFor([] {
            return terminalShows([](Terminal const& terminal) {
                return terminal.dragDropSession && terminal.dragDropSession->registered
                       && terminal.dragDropSession->offerEnabled;
            });
        })) << "the program did not register";
        auto const [x, y] = paneMiddle();

        // Out of the pane into the field at the display's corner.
        std::optional<GPid> const field = spawn({HALCYRUNE_DROP_FIELD, fieldLog});
        ASSERT_TRUE(field);
        ASSERT_TRUE(waitFor([&] { return slurp(fieldLog).find("shown") != std::string::npos; }));
        std::string const out = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)
                                + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + std::to_string(x - 10) + " "
                                + std::to_string(y - 8) + " sleep 0.1 mousemove " + std::to_string(x - 60) + " "
                                + std::to_string(y - 40) + " sleep 0.2 mousemove 70 35 sleep 0.3 mousemove 60 30 "
                                + "sleep 1 mouseup 1";
        std::optional<GPid> const dragOut = spawn({"/bin/sh", "-c", out});
        ASSERT_TRUE(dragOut);
        bool const received
            = waitFor([&] { return slurp(fieldLog).find("text offered text\n") != std::string::npos; },
                      std::chrono::seconds(20));
        stop(dragOut);
        EXPECT_TRUE(received) << "field: " << slurp(fieldLog) << "program: " << slurp(peerLog);
        // The field notes the text as it takes it in, before it tells the drag that the drop is done:
        // it stays until the program has heard so.
        EXPECT_TRUE(waitFor([&] { return slurp(peerLog).find("t=o:x=-1:y=-1:o=1;\n") != std::string::npos; }))
            << slurp(peerLog);
        stop(field);

        // From the source at the display's corner into the pane.
        std::optional<GPid> const source = spawn({HALCYRUNE_DRAG_SOURCE, sourceLog});
        ASSERT_TRUE(source);
        ASSERT_TRUE(waitFor([&] { return slurp(sourceLog).find("shown") != std::string::npos; }));
        std::string const drag = "xdotool mousemove 60 40 sleep 0.3 mousedown 1 sleep 0.2 mousemove 70 48 sleep 0.1 "
                                 "mousemove 100 80 sleep 0.2 mousemove "
                                 + std::to_string(x - 20) + " " + std::to_string(y - 10) + " sleep 0.3 mousemove "
                                 + std::to_string(x) + " " + std::to_string(y) + " sleep 1 mouseup 1";
        std::optional<GPid> const pointer = spawn({"/bin/sh", "-c", drag});
        ASSERT_TRUE(pointer);
        bool const delivered
            = waitFor([&] { return slurp(peerLog).find("item dropped text\n") != std::string::npos; },
                      std::chrono::seconds(20));
        stop(pointer);
        stop(source);
        if (!delivered && slurp(sourceLog).find("drag-begin") == std::string::npos) {
            skipped = "the drag source's drag never began";
            return;
        }
        std::string const log = slurp(peerLog);
        EXPECT_TRUE(delivered) << log << "source: " << slurp(sourceLog);
        EXPECT_NE(log.find("t=M:"), std::string::npos) << log;
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace
} // namespace Halcyrune::Linux
