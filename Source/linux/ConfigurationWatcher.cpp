/*
 * Turns changes in the directory of config.toml into at most one pending reload. A monitor event
 * passes through onMonitorChanged to fileChanged, which replaces the single timer; when that runs
 * out, reload reads the file, compares it with the program's own last write and with the live
 * document, and configures from it only if it is neither. The monitor and the timer both run on
 * the context taken in start and both hold a raw pointer to the watcher, so stop must end them
 * before the watcher goes.
 */
#include "linux/ConfigurationWatcher.h"

#include <cstdio>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/Log.h"
#include "platform/PreferencesDirectory.h"
#include "preferences/ConfigFile.h"
#include "preferences/Diagnostics.h"
#include "preferences/LiveStore.h"
#include "preferences/Writer.h"

namespace Halcyrune::Linux {

namespace {

constexpr guint reloadDelayMilliseconds = 100;

void onMonitorChanged(GFileMonitor*, GFile* changed, GFile* otherFile, GFileMonitorEvent, gpointer data)
{
    fileChanged(*static_cast<ConfigurationWatcher*>(data), changed, otherFile);
}

gboolean onReloadTimer(gpointer data)
{
    return reload(*static_cast<ConfigurationWatcher*>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void removeReloadTimer(ConfigurationWatcher& watcher)
{
    std::uint32_t const id = watcher.reloadTimer;
    watcher.reloadTimer = 0;
    if (id == 0)
        return;
    // g_source_remove looks only in the default context, so the id is looked up in the context the
    // timer was attached to.
    if (GSource* const source = g_main_context_find_source_by_id(watcher.context, id))
        g_source_destroy(source);
}

bool concernsWatchedFile(ConfigurationWatcher const& watcher, GFile* candidate)
{
    return candidate && watcher.file && g_file_equal(candidate, watcher.file);
}

// The file's text; an empty text when it is missing, none (after saying why) when it cannot be read.
// The size limit of every other configuration read holds here too: an editor's runaway file must not
// take the terminal's memory.
struct WatchedRead {
    std::optional<std::string> text;
    bool missing = false;
};

WatchedRead readWatchedFile(std::string const& path)
{
    Preferences::ConfigFileRead read = Preferences::readConfigurationFile(path);
    if (read.text)
        return {std::move(read.text), false};
    if (read.missing)
        return {std::string(), true};
    PAL::logLine(stderr, "halcyrune-linux: config.toml: {}; keeping the configuration in force", read.reason);
    return {};
}

} // namespace

ConfigurationWatcher::~ConfigurationWatcher()
{
    stop();
}

bool ConfigurationWatcher::start()
{
    if (monitor)
        return true;
    std::optional<std::string> const directory = Preferences::directoryPath();
    if (!directory)
        return false;
    if (g_mkdir_with_parents(directory->c_str(), 0700) != 0)
        return false;
    std::string const path = Preferences::joined(*directory, "config.toml");
    file = g_file_new_for_path(path.c_str());
    GFile* const parent = g_file_get_parent(file);
    // Watching the directory, not the file, keeps working when a save replaces the file or when it
    // does not exist yet.
    monitor = parent ? g_file_monitor_directory(parent, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr) : nullptr;
    if (parent)
        g_object_unref(parent);
    if (!monitor) {
        g_clear_object(&file);
        return false;
    }
    // The monitor delivers its events to the thread-default context of its creation.
    context = g_main_context_ref_thread_default();
    g_signal_connect(monitor, "changed", G_CALLBACK(onMonitorChanged), this);
    return true;
}

void ConfigurationWatcher::stop()
{
    // Needs the context, so it comes before the reference to it is released.
    removeReloadTimer(*this);
    if (monitor) {
        // Disconnected first, so that no later event calls back with this pointer.
        g_signal_handlers_disconnect_by_data(monitor, this);
        g_file_monitor_cancel(monitor);
        g_clear_object(&monitor);
    }
    g_clear_object(&file);
    if (context) {
        g_main_context_unref(context);
        context = nullptr;
    }
}

bool startConfigurationWatcher(ConfigurationWatcher& watcher)
{
    if (watcher.start())
        return true;
    PAL::logLine(stderr, "halcyrune-linux: unable to watch config.toml for changes");
    return false;
}

void fileChanged(ConfigurationWatcher& watcher, GFile* changed, GFile* otherFile)
{
    // A save that renames config.toml.tmp over config.toml names the temporary file first and
    // config.toml as the other, so either may match.
    if (!concernsWatchedFile(watcher, changed) && !concernsWatchedFile(watcher, otherFile))
        return;
    removeReloadTimer(watcher);
    GSource* const timer = g_timeout_source_new(reloadDelayMilliseconds);
    g_source_set_callback(timer, onReloadTimer, &watcher, nullptr);
    watcher.reloadTimer = g_source_attach(timer, watcher.context);
    g_source_unref(timer);
}

bool reload(ConfigurationWatcher& watcher)
{
    // The source goes when this returns false; a kept id could later name nothing, or another
    // source.
    watcher.reloadTimer = 0;
    if (!watcher.file)
        return false;
    char* const path = g_file_get_path(watcher.file);
    WatchedRead const read = readWatchedFile(path ? path : "");
    g_free(path);
    if (!read.text)
        return false;

    // The guard stays armed while the file holds the program's own text, so every event of that write
    // is passed over; anything else is the user's.
    Preferences::SelfWriteGuard& guard = Preferences::selfWriteGuard();
    // A missing file also reads as empty text, so without the missing test a deletion could pass
    // for the program's own empty write.
    if (guard.text && !read.missing && *guard.text == *read.text)
        return false;
    // Dropped once other text is seen, so a user who later puts the program's text back is heard.
    guard.text.reset();

    if (*read.text == Preferences::liveDocument())
        return false;
    Preferences::ConfigureResult const result = Preferences::configure(*read.text, Preferences::ParseMode::ApplyReadable);
    for (Preferences::SkippedKey const& skipped : result.skipped)
        PAL::logLine(stderr, "halcyrune-linux: config.toml: {}", Preferences::diagnosticSentence(skipped));
    return false;
}

} // namespace Halcyrune::Linux
