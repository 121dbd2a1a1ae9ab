#pragma once

// What the shell-integration, program-status and notification commands keep between sequences: the
// open commands of the prompt marks, the program statuses and context records a pane reports, and
// the chunked notifications being assembled. The OSC component works on them; the records live here
// because the Terminal holds them.

#include "platform/Clock.h"
#include "text/FallibleString.h"
#include "text/FallibleVector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Halcyrune::OSC {

// One open command of the prompt marks: from its prompt start until the command end that completes it.
struct ShellCommandFrame {
    static constexpr std::size_t aidLimit = 256;

    char aid[aidLimit] = {};
    std::uint16_t aidLength = 0;
    std::int32_t promptRow = -1;            // absolute row of the prompt, recorded at the output start
    std::int32_t savedPendingPromptRow = -1; // the terminal's pending prompt row when a nested prompt covered it
    std::int32_t bufferEpoch = 0;           // the epochs its absolute rows were taken in
    std::uint32_t historyEpoch = 0;
    Ticks savedStartTicks = 0;
    bool savedStartValid = false;
    bool covered = false; // a nested prompt was pushed on top
    bool savedCommandInputActive = false;
    bool savedRoleEndsAtLineEnd = false;
    std::uint16_t savedRole = 0;

    std::string_view identifier() const { return {aid, aidLength}; }
};

inline constexpr int shellCommandStackDepth = 16;

enum class ProgramState : std::uint8_t {
    none = 0,
    idle = 1,
    working = 2,
    done = 3,
    blocked = 4,
    error = 5,
};

enum class BlockedKind : std::uint8_t {
    none = 0,
    permission = 1,
    question = 2,
    auth = 3,
};

// One program status: what a program in the pane says it is doing.
struct ProgramStatus {
    FallibleString id;      // segments joined by "/", empty for the status without identifier
    FallibleString app;
    FallibleString title;   // printable UTF-8, at most 192 bytes
    FallibleString message; // printable UTF-8, at most 2048 bytes
    ProgramState state = ProgramState::none;
    BlockedKind blockedKind = BlockedKind::none;
    std::int32_t progress = -1; // 0-100 while working or blocked
};

// The same record over text views, as the wire and the summaries see it.
struct ProgramStatusView {
    std::string_view id;
    std::string_view app;
    std::string_view title;
    std::string_view message;
    ProgramState state = ProgramState::none;
    BlockedKind blockedKind = BlockedKind::none;
    std::int32_t progress = -1;
};

// The statuses in the order they were last set (newest last), at most one per id.
struct ProgramStatusStore {
    static constexpr std::size_t limit = 256;

    FallibleVector<ProgramStatus> statuses;

    // The status's own app, else its nearest ancestor's, else the app of the status without id.
    std::string_view effectiveApp(const ProgramStatus& status) const;
    // The most urgent status (error, blocked, done, working, idle), the last set among equals.
    const ProgramStatus* primary() const;
};

enum class ContextField : std::uint8_t {
    type = 0,
    user,
    hostname,
    machineid,
    bootid,
    pid,
    pidfdid,
    comm,
    cwd,
    cmdline,
    vm,
    container,
    targetuser,
    targethost,
    sessionid,
    exit,
    status,
    signal,
};
inline constexpr std::size_t contextFieldCount = 18;

// One execution context: a shell, a remote login, a container, an elevated command...
struct Context {
    FallibleString id;
    std::array<FallibleString, contextFieldCount> fields;

    const FallibleString& field(ContextField which) const { return fields[static_cast<std::size_t>(which)]; }
};

struct ContextState {
    static constexpr std::size_t openLimit = 64;

    FallibleVector<Context> open; // in the order they were started
    std::optional<Context> lastEnded;
};

struct KittyNotification {
    std::string identifier;
    std::string title;
    std::string body;
    std::uint8_t occasion = 0;
};

// The partial notifications of the chunked notification command, oldest first.
struct KittyNotificationAssembler {
    static constexpr std::size_t openLimit = 4;
    static constexpr std::size_t identifierLimit = 32;
    static constexpr std::size_t textLimit = 255;

    struct Open {
        std::string identifier;
        std::string title;
        std::string body;
        std::uint8_t occasion = 0;
        std::optional<Ticks> started;
    };

    // One payload (metadata, ";", text); a notification when this chunk completed one.
    std::optional<KittyNotification> accept(std::string_view payload, std::optional<Ticks> now);

    Open entries[openLimit];
    std::size_t count = 0;
};

} // namespace Halcyrune::OSC
