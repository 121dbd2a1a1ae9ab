#pragma once

// The pure rules of process sampling: when walking a pane's process tree is worth its cost, and what
// one walk says about the pane (its shell, terminal device, foreground chain, a tmux control child).

#include "platform/Clock.h"
#include "platform/ProcessChain.h"
#include "platform/ProcessRecord.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune::Runtime {

// Walks at most this many processes, and while nothing suggests a change at most once a second.
inline constexpr std::size_t walkRecordLimit = 128;
inline constexpr Ticks walkSpacingTicks = 60;

struct WalkContext {
    bool cheapWalk = false; // the platform walks for nearly nothing
    bool walkedOnce = false;
    Ticks now = 0;
    Ticks lastWalkTicks = 0;
    std::uint32_t foregroundGroup = 0;
    std::uint32_t walkGroup = 0;       // the foreground group at the last walk
    std::uint32_t foregroundCount = 0; // processes in that group at the last walk
    bool nameChanged = false;
    bool treeChanged = false; // the platform said the tree changed since the last sample
    bool childrenMoved = false; // the foreground's children changed since the last walk
    bool processNameEmpty = false;
};

bool shouldWalkProcessTree(const WalkContext& context);

struct WalkFindings {
    std::uint32_t foregroundCount = 0;
    std::string shell;          // the pane's shell without a login dash; empty without a root
    std::string terminalDevice; // as "3" for /dev/pts/3
    std::string processName;    // the chain without arguments
    std::string commandLine;    // the chain with arguments
    PAL::Process::RemoteTarget remoteTarget;
    bool tmuxControlChild = false; // "tmux -CC" in the foreground
};

// selfName is the name this program was started under: a chain that is only this program says nothing.
WalkFindings findingsOfWalk(std::span<const PAL::Process::Record> records, std::string_view selfName);

} // namespace Halcyrune::Runtime
