/*
 * Drives the configuration watcher against real files in a temporary directory. Some tests write a
 * file and iterate the main context until the reload has come through the monitor and its timer;
 * others call fileChanged or reload directly, so that no event has to arrive. The outcome is read
 * from the live document and values, the self-write guard and the captured standard error. Those,
 * the application object and XDG_CONFIG_HOME belong to the whole process, so the fixture or the
 * test puts them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "linux/App.h"
#include "linux/ConfigurationWatcher.h"
#include "linux/LiveConfiguration.h"
#include "preferences/Catalogue.h"
#include "preferences/ConfigFile.h"
#include "preferences/LiveStore.h"
#include "preferences/Writer.h"

using namespace Halcyrune;
namespace fs = std::filesystem;

namespace {

// Standard error sent to a file that the test reads while it waits.
class StderrCapture {
public:
    explicit StderrCapture(fs::path path)
        : m_path(std::move(path))
    {
        // Text already buffered goes to the real standard error before the descriptor is
        // redirected.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        int const file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        // Descriptor 2 now refers to the same open file, so this extra one is no longer needed.
        close(file);
    }
    ~StderrCapture()
    {
        // Flushed while the file is still in place, so late text does not spill onto the restored
        // standard error.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    std::string text() const
    {
        // Opened afresh on each call, so a waiting test sees whatever has been written up to then.
        std::ifstream in(m_path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    fs::path m_path;
    int m_saved = -1;
};

void writeFile(fs::path const& path, std::string const& text)
{
    // Truncating, writing and closing are separate steps on disk, so one save can raise several
    // monitor events.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A configuration directory of its own in a fresh XDG_CONFIG_HOME, and a main context of its own that
// only the test iterates, so nothing the watcher arms runs before the test asks.
class ConfigurationWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-watcher-XXXXXX";
        char const* const made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        home = made;
        if (char const* previous = std::getenv("XDG_CONFIG_HOME"))
            previousConfigHome = previous;
        // Set before any watcher starts, since the directory is found through this variable.
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        directory = home / "halcyrune";
        config = directory / "config.toml";
        context = g_main_context_new();
        // A GFileMonitor delivers to the context that is the thread's default when it is created,
        // so this must come before watcher.start().
        g_main_context_push_thread_default(context);
        // The live configuration and the guard outlast a test, so each one begins from an empty
        // document and no expected write.
        Preferences::configure("", Preferences::ParseMode::WholeDocument);
        Preferences::selfWriteGuard().text.reset();
        capture.emplace(home / "stderr.txt");
    }
    void TearDown() override
    {
        // Stopped first, while its context is still the thread's default and alive.
        watcher.stop();
        capture.reset();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        Preferences::selfWriteGuard().text.reset();
        Preferences::configure("", Preferences::ParseMode::WholeDocument);
        // A variable that was unset before is unset again rather than left empty.
        if (previousConfigHome)
            setenv("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        // Gives the owner access again so that remove_all can enter. The error code keeps a
        // directory that was never made from throwing.
        fs::permissions(directory, fs::perms::owner_all, ignored);
        fs::remove_all(home, ignored);
    }

    // Runs the context until the condition holds; false after a deadline generous enough for a loaded
    // machine.
    bool waitUntil(std::function<bool()> const& condition)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The iteration does not block, so the condition and the deadline are looked at again
            // even when no event arrives; the sleep keeps an idle wait from spinning.
            if (!g_main_context_iteration(context, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::string printed() const { return capture->text(); }

    fs::path home;
    fs::path directory;
    fs::path config;
    std::optional<std::string> previousConfigHome;
    GMainContext* context = nullptr;
    std::optional<StderrCapture> capture;
    Linux::ConfigurationWatcher watcher;
};

} // namespace

TEST_F(ConfigurationWatcher, StartsOnceMakesAPrivateDirectoryAndStopsTwice)
{
    ASSERT_TRUE(watcher.start());
    struct stat status {};
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    // The mask leaves only the permission bits: 0700 gives the owner everything and others
    // nothing.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    GFileMonitor* const monitor = watcher.monitor;
    EXPECT_TRUE(watcher.start());
    EXPECT_EQ(watcher.monitor, monitor) << "a second start keeps the first monitor";

    watcher.stop();
    EXPECT_EQ(watcher.monitor, nullptr);
    EXPECT_EQ(watcher.file, nullptr);
    watcher.stop();
    EXPECT_TRUE(watcher.start()) << "a stopped watcher starts again";
}

TEST_F(ConfigurationWatcher, AnUnmakeableDirectoryIsReportedAndLeavesTheWatcherStopped)
{
    // A regular file stands where the parent directory should be, so the directory cannot be
    // created beneath it, whatever user runs the test.
    writeFile(home / "plain-file", "");
    setenv("XDG_CONFIG_HOME", (home / "plain-file").c_str(), 1);
    EXPECT_FALSE(Linux::startConfigurationWatcher(watcher));
    EXPECT_EQ(watcher.monitor, nullptr);
    EXPECT_EQ(watcher.file, nullptr);
    EXPECT_EQ(printed(), "halcyrune-linux: unable to watch config.toml for changes\n");
}

TEST_F(ConfigurationWatcher, AnUnknownKeyIsPrintedAndShownInTheBar)
{
    std::vector<std::string> bar;
    Linux::App& application = Linux::app();
    // The hook refers to a local of this test and the application object outlives it, which is why
    // the hooks are cleared below.
    application.hooks.showConfigurationBar = [&](std::string const& text) { bar.push_back(text); };
    Linux::subscribeToConfiguration(application, [] { Linux::applyLiveConfiguration(); });
    ASSERT_TRUE(watcher.start());

    writeFile(config, "bogus = 1\n");
    bool const applied = waitUntil([] { return Preferences::liveDocument() == "bogus = 1\n"; });
    std::string const sentence = "line 1: no setting named bogus — ignored";
    std::string const shown = bar.empty() ? std::string() : bar.back();
    // Undone before the assertions, because a failing ASSERT returns at once and would leave the
    // hook pointing at a dead vector.
    application.configurationSubscription.reset();
    application.hooks = {};
    application.configurationSummary.clear();

    ASSERT_TRUE(applied);
    EXPECT_EQ(printed(), "halcyrune-linux: config.toml: " + sentence + "\n");
    // The same sentence follows a colon on standard error but only a space in the bar.
    EXPECT_EQ(shown, "config.toml " + sentence);
}

TEST_F(ConfigurationWatcher, QuickWritesAreReadOnceTheyAreOver)
{
    ASSERT_TRUE(watcher.start());
    // Written before the context runs, so whichever event arms the reload, it reads the last version.
    std::string const versions[] = {"bogus1 = 1\n", "\nbogus2 = 1\n", "\n\nbogus3 = 1\n"};
    for (std::string const& version : versions) {
        writeFile(config, version);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(waitUntil([&] { return Preferences::liveDocument() == versions[2]; }));
    // Events still queued then find the same text in force and print nothing more.
    ASSERT_TRUE(waitUntil([&] { return watcher.reloadTimer == 0; }));
    EXPECT_EQ(printed(), "halcyrune-linux: config.toml: line 3: no setting named bogus3 — ignored\n");
}

TEST_F(ConfigurationWatcher, EachEventForTheFileMovesTheReloadToTenthOfASecondAfterIt)
{
    ASSERT_TRUE(watcher.start());
    GFile* const other = g_file_new_for_path((directory / "other.toml").c_str());
    // The last argument is the second file of a move and is null for other events. Neither file is
    // config.toml here, so no timer is armed.
    Linux::fileChanged(watcher, other, nullptr);
    EXPECT_EQ(watcher.reloadTimer, 0u) << "another file in the directory";

    Linux::fileChanged(watcher, other, watcher.file);
    std::uint32_t const first = watcher.reloadTimer;
    EXPECT_NE(first, 0u) << "a file moved onto config.toml";

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Taken just before the event, so the ready time must be at least 100 ms, or 100,000
    // microseconds, later.
    gint64 const before = g_get_monotonic_time();
    Linux::fileChanged(watcher, watcher.file, nullptr);
    EXPECT_NE(watcher.reloadTimer, 0u);
    // GLib finds no source under an id once that source is destroyed, so null shows the old timer
    // was removed and not merely replaced in the field.
    EXPECT_EQ(g_main_context_find_source_by_id(context, first), nullptr) << "the earlier reload is dropped";
    GSource* const pending = g_main_context_find_source_by_id(context, watcher.reloadTimer);
    ASSERT_NE(pending, nullptr);
    EXPECT_GE(g_source_get_ready_time(pending), before + 100 * G_TIME_SPAN_MILLISECOND);
    g_object_unref(other);

    watcher.stop();
    EXPECT_EQ(watcher.reloadTimer, 0u);
    EXPECT_EQ(g_main_context_find_source_by_id(context, first), nullptr);
}

TEST_F(ConfigurationWatcher, ASaveByRenamingOntoTheFileIsRead)
{
    ASSERT_TRUE(watcher.start());
    std::string const text = "[cursor]\nblink = false\n";
    // The text is complete under another name before the rename, so config.toml is never opened
    // for writing.
    writeFile(directory / "config.toml.saving", text);
    fs::rename(directory / "config.toml.saving", config);
    ASSERT_TRUE(waitUntil([&] { return Preferences::liveDocument() == text; }));
    EXPECT_EQ(Preferences::values().cursorBlink, false);
    EXPECT_EQ(printed(), "");
}

TEST_F(ConfigurationWatcher, ADirectoryInPlaceOfTheFileKeepsTheConfigurationInForce)
{
    ASSERT_TRUE(watcher.start());
    writeFile(config, "[cursor]\nblink = false\n");
    // The value is an optional, and an empty one does not equal false, so this waits until the key
    // has been read.
    ASSERT_TRUE(waitUntil([] { return Preferences::values().cursorBlink == false; }));
    fs::remove(config);
    // A directory can't be read as a file, so the reload fails with something in place, unlike a
    // missing file, which applies the defaults.
    fs::create_directory(config);
    ASSERT_TRUE(waitUntil([&] { return printed().find("keeping") != std::string::npos; }));
    EXPECT_EQ(Preferences::values().cursorBlink, false);
    std::string const line = printed();
    // rfind from position 0 matches only at the start. The reason in the middle of the line is
    // left unchecked.
    EXPECT_EQ(line.rfind("halcyrune-linux: config.toml: ", 0), 0u) << line;
    EXPECT_NE(line.find("; keeping the configuration in force\n"), std::string::npos) << line;
}

// The reload itself, called as its timer would call it.
TEST_F(ConfigurationWatcher, ReloadPassesOverTheProgramsOwnWriteUntilTheUserWrites)
{
    ASSERT_TRUE(watcher.start());
    std::string const own = "[cursor]\nblink_rate = 300\n";
    // Arms the guard by hand with the text that is about to be written, as for a write of the
    // program's own.
    Preferences::selfWriteGuard().text = own;
    writeFile(config, own);
    // False makes GLib drop a timeout, so one armed timer reloads once.
    EXPECT_FALSE(Linux::reload(watcher));
    EXPECT_EQ(Preferences::liveDocument(), "") << "the program's own text is not read back";
    Linux::reload(watcher);
    EXPECT_EQ(Preferences::selfWriteGuard().text, own) << "the guard stays armed for the write's later events";

    std::string const users = "[cursor]\nblink_rate = 400\n";
    writeFile(config, users);
    Linux::reload(watcher);
    EXPECT_EQ(Preferences::liveDocument(), users);
    // Text that differs from the guard's is the user's, so it is applied and the guard is cleared.
    EXPECT_FALSE(Preferences::selfWriteGuard().text.has_value());
    EXPECT_EQ(printed(), "");
}

TEST_F(ConfigurationWatcher, ReloadOfAPaletteWriteReadsNothingBack)
{
    ASSERT_TRUE(watcher.start());
    int applications = 0;
    // Counts notifications for as long as the subscription is in scope.
    Preferences::ConfigurationSubscription const counter
        = Preferences::ConfigurationSubscription::notifying([&] { ++applications; });
    Preferences::OwnKeyWrite const write
        = Preferences::configureOwnKey(Preferences::Key::CursorBlink, {Preferences::ValueKind::Bool, false, 0, 0, ""});
    ASSERT_TRUE(write.saved);
    // The write itself has applied the value once; the reload below must not add a second.
    ASSERT_EQ(applications, 1);
    Linux::reload(watcher);
    EXPECT_EQ(applications, 1);
    EXPECT_EQ(Preferences::selfWriteGuard().text, write.text);
    EXPECT_EQ(printed(), "");
}

TEST_F(ConfigurationWatcher, ReloadOfAMissingFileAppliesTheDefaultsAndClearsTheGuard)
{
    ASSERT_TRUE(watcher.start());
    writeFile(config, "[cursor]\nblink = false\n");
    Linux::reload(watcher);
    ASSERT_EQ(Preferences::values().cursorBlink, false);

    fs::remove(config);
    // The guard holds the removed file's text, so the test shows that a missing file clears it
    // even then.
    Preferences::selfWriteGuard().text = "[cursor]\nblink = false\n";
    Linux::reload(watcher);
    EXPECT_EQ(Preferences::liveDocument(), "");
    // No value at all, rather than false, is what leaves the default in charge.
    EXPECT_FALSE(Preferences::values().cursorBlink.has_value());
    EXPECT_FALSE(Preferences::selfWriteGuard().text.has_value());
}

TEST_F(ConfigurationWatcher, ReloadOfTheSameBytesOrAnUnreadableFileChangesNothing)
{
    ASSERT_TRUE(watcher.start());
    int applications = 0;
    Preferences::ConfigurationSubscription const counter
        = Preferences::ConfigurationSubscription::notifying([&] { ++applications; });
    std::string const text = "bogus = 1\n";
    writeFile(config, text);
    Linux::reload(watcher);
    ASSERT_EQ(applications, 1);
    std::string const first = printed();
    Linux::reload(watcher);
    EXPECT_EQ(applications, 1) << "the same bytes again";
    EXPECT_EQ(printed(), first) << "and no line again";

    // Over the size limit every configuration read keeps to.
    ASSERT_EQ(truncate(config.c_str(), static_cast<off_t>(Preferences::configurationFileLimit + 1)), 0);
    Linux::reload(watcher);
    EXPECT_EQ(applications, 1);
    EXPECT_EQ(Preferences::liveDocument(), text);
    // Only one line has been added to the first output, so the reload of the same bytes printed
    // nothing.
    EXPECT_EQ(printed(),
        first
            + "halcyrune-linux: config.toml: larger than 4 MiB, the most a configuration file may hold; keeping "
              "the configuration in force\n");
}
