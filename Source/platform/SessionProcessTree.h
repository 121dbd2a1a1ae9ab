#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/ProcessRecord.h"

// The subtree walk of the workspace layer; it lives here, with its lowest user, until that
// layer exists.
namespace Halcyrune::Session::Process {

// One process of a /proc scan.
struct RawNode {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::int32_t processGroup = 0;
    std::int32_t ownerUserID = 0;
};

// Writes root and its descendants among the nodes into out, in node order until out is full, and
// returns how many. Fills pid, parentPid, processGroup, inForegroundGroup (foregroundGroup 0 is
// unknown), isSessionLeader and terminal; every other field is reset.
int gatherSubtree(const RawNode* nodes, int count, std::int32_t root, std::int32_t foregroundGroup,
                  std::string_view terminal, std::span<PAL::Process::Record> out);

} // namespace Halcyrune::Session::Process
