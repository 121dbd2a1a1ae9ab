#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "selftests/ModeCall.h"
#include "selftests/SelfTestModes.h"

// The command-line modes: each answers one question or runs one check, then ends the process with
// its status. The self-tests among them live in the selftests component.

namespace Halcyrune::App {

// The help text's headings, in its order.
enum class ModeGroup : std::uint8_t { headless, diagnostics, selfTest };

struct ModeEntry {
    std::string_view option;
    ModeRunner run; // null while the mode is not part of this build
    ModeGroup group;
    std::string_view arguments; // as the help text writes them; empty: none
    std::string_view summary; // the help text's one line
};

// Every mode option, in the order of the help text within each group; matched exactly on the whole
// argument.
std::span<ModeEntry const> modeTable();
ModeEntry const* findMode(std::string_view argument);

int runVersion(ModeCall const& call);
int runCheckUpdate(ModeCall const& call);
int runPrintConfig(ModeCall const& call);
// "--snapshot PATH --config PATH [options]": a terminal fed a recorded byte stream, drawn into a PNG.
int runSnapshot(ModeCall const& call);
// "--dump-png [PATH]": the canned sample screen drawn on the processor into a PNG file.
int runDumpPng(ModeCall const& call);

// Where "--dump-png" writes when no path is given.
inline constexpr char const* dumpPngDefaultPath = "/tmp/halcyrune-grid.png";
// "--dump-png-vk [PATH]": the same sample screen drawn by a GPU renderer of its own, without margins.
int runDumpPngVk(ModeCall const& call);
inline constexpr char const* dumpPngVkDefaultPath = "/tmp/halcyrune-grid-vk.png";
// "--dump-png-live [PATH]": the first pane of a real shell session, drawn on the processor shortly after
// it starts (or once its program exits).
int runDumpPngLive(ModeCall const& call);
inline constexpr char const* dumpPngLiveDefaultPath = "/tmp/halcyrune-live.png";

// The fixture that "--print-config" writes and reads back when no path is given.
inline constexpr char const* printConfigFixturePath = "/tmp/halcyrune-print-config.toml";
// "--print-config" with an explicit fixture location, so that a check need not share /tmp's.
int printConfiguration(
    std::optional<std::string> const& path, std::string const& fixturePath, std::FILE* out, std::FILE* err);

} // namespace Halcyrune::App
