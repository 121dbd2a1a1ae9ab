#pragma once

// Follows config.toml on disk: every change to it, including a save by renaming a temporary file
// over it and its deletion, reloads it into the live configuration 100 ms after the last change, so
// that an editor's burst of writes is read once. The program's own writes are recognised and not read
// back, and a file that cannot be read leaves the configuration in force.

#include <cstdint>

// GIO's types, declared as GIO declares them, so that the App's users need not include GIO.
typedef struct _GFile GFile;
typedef struct _GFileMonitor GFileMonitor;
typedef struct _GMainContext GMainContext;

namespace Halcyrune::Linux {

struct ConfigurationWatcher {
    ConfigurationWatcher() = default;
    ~ConfigurationWatcher();
    ConfigurationWatcher(ConfigurationWatcher const&) = delete;
    ConfigurationWatcher& operator=(ConfigurationWatcher const&) = delete;

    // Watches the directory of config.toml, creating it (mode 0700) when absent; true when it is watched,
    // also when it already was. False without a preferences directory, when it cannot be made, or when
    // it cannot be monitored.
    bool start();
    // Stops watching and drops a pending reload; safe when stopped.
    void stop();

    GFile* file = nullptr; // config.toml; null while stopped
    GFileMonitor* monitor = nullptr; // of the directory that holds `file`; null while stopped
    std::uint32_t reloadTimer = 0; // the pending reload's source in `context`; 0 when none
    // The thread-default main context at start, which dispatches the monitor's events; the reload timer
    // runs there too, so a test may drive the watcher on a context of its own.
    GMainContext* context = nullptr;
};

// `start`, printing "halcyrune-linux: unable to watch config.toml for changes" when it fails.
bool startConfigurationWatcher(ConfigurationWatcher& watcher);

// A change in the watched directory: when it concerns config.toml (as the file or as the other file of
// a move), the pending reload is dropped and a new one armed for 100 ms from now.
void fileChanged(ConfigurationWatcher& watcher, GFile* changed, GFile* otherFile);

// Reads config.toml again and applies it, unless it cannot be read, holds what the program last wrote
// itself, or holds the text already in force. Refused keys are printed one a line on standard error.
// Returns false, so that as a timer callback its source goes.
bool reload(ConfigurationWatcher& watcher);

} // namespace Halcyrune::Linux
