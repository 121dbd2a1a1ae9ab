// The question a program's clipboard read puts to the user, in a real window on an X server of the
// test's own: what is typed while it is up is either the question's (its buttons) or reaches the program
// once it is answered, in the order typed; nothing is lost. One window per process, as in WindowTest.cpp.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "linux/Application.h"
#include "linux/Window.h"

#include "WindowFixture.h"

// From GDK's X11 backend; its header brings Xlib's macros, which clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Halcyrune::Linux {
namespace {

GtkWidget* shownClipboardQuestion()
{
    GListModel* const toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* const window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(window))
            return window;
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return nullptr;
}

// Runs xdotool with the given commands, the main window focused first unless told otherwise; the events
// take the toolkit's whole road. Runs the main loop meanwhile, so that the window takes them as they
// come. False when xdotool is missing or failed.
bool xdotoolWhileLooping(std::string const& commands)
{
    GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(app().window));
    std::string const window = std::to_string(gdk_x11_surface_get_xid(surface));
    std::string const script = "xdotool windowfocus " + window + " && xdotool " + commands;
    char const* const argv[] = {"sh", "-c", script.c_str(), nullptr};
    GPid child = 0;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &child, nullptr))
        return false;
    bool done = false;
    bool succeeded = false;
    struct Outcome {
        bool* done;
        bool* succeeded;
    } outcome {&done, &succeeded};
    g_child_watch_add(child, +[](GPid pid, gint status, void* data) {
        auto* const out = static_cast<Outcome*>(data);
        *out->succeeded = g_spawn_check_wait_status(status, nullptr);
        *out->done = true;
        g_spawn_close_pid(pid);
    }, &outcome);
    waitFor([&done] { return done; });
    return succeeded;
}

class ClipboardQuestionWindow : public WindowFixture {
protected:
    ClipboardQuestionWindow()
    {
        m_ownDisplay = true;
        m_waitForPicture = true;
    }
};

TEST_F(ClipboardQuestionWindow, KeysAndAPasteTypedWhileItIsUpReachTheProgramAfterTheAnswer)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    runShell("stty raw -echo; printf '\\033]52;c;?\\007'; cat >" + path("typed"), [this] {
        gdk_clipboard_set_text(gtk_widget_get_clipboard(app().window), "pasted");
        GtkWidget* question = nullptr;
        ASSERT_TRUE(waitFor([&question] { return (question = shownClipboardQuestion()) != nullptr; }));
        // Typed at the window while the question is up: letters, a space, a paste; then Escape, the
        // question's own key, which denies.
        ASSERT_TRUE(xdotoolWhileLooping("type --delay 30 'ab c' && xdotool key ctrl+shift+v"));
        EXPECT_NE(shownClipboardQuestion(), nullptr) << "none of those keys is the question's";
        ASSERT_TRUE(xdotoolWhileLooping("key Escape"));
        EXPECT_TRUE(waitFor([] { return shownClipboardQuestion() == nullptr; }));
        std::string const expected = "\033]52;c;\007ab cpasted";
        EXPECT_EQ(waitForBytes(path("typed"), expected.size()), expected);
    });
}

} // namespace
} // namespace Halcyrune::Linux
