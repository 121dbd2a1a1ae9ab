#pragma once

// The texts a program reports about itself through escape sequences (a working directory, a host,
// the window labels) last as long as that program: each is tied to the foreground process group
// that was in front when it was reported, and dropped once another program holds the front.
// Model lock held for all of these.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace Runtime {

// Some reported text is new since the runtime last took the terminal's marks and belongs to no group yet.
bool reportedTextAwaitsGroup(const Terminal& terminal);
// Ties every reported text that belongs to no group to this one (0 ties nothing).
void recordReportedTextGroups(Terminal& terminal, std::int32_t group);

struct ReportedTextExpiry {
    bool directoryChanged = false; // the pane's directory changed
    bool hostDropped = false;
    bool labelsDropped = false;
};

// The foreground group is group: texts that belong to none are tied to it, texts of another
// non-zero group are dropped. A newly sampled directory, when given, is handed to the terminal too.
ReportedTextExpiry expireReportedTexts(Terminal& terminal, std::int32_t group,
                                       std::optional<std::string_view> sampledDirectory);

// The terminal's change marks as the drain pass moves them.
void markExpiry(Terminal& terminal, const ReportedTextExpiry& expiry);
bool takeDirectoryMark(Terminal& terminal);
bool takeTitleMark(Terminal& terminal);

std::string_view reportedHostOf(const Terminal& terminal);

} // namespace Runtime
} // namespace Halcyrune
