/*
 * Builds program statuses for tests from a spec whose omitted fields keep their defaults, and
 * appends them to a store.
 */
#pragma once

#include "vt/ShellIntegrationState.h"

#include <string_view>

namespace Halcyrune::TestSupport {

// The texts are views, so what they point to must live until makeStatus has copied the spec into a
// status.
struct StatusSpec {
    std::string_view app;
    OSC::ProgramState state = OSC::ProgramState::idle;
    OSC::BlockedKind kind = OSC::BlockedKind::none;
    std::int32_t progress = -1;
    std::string_view title;
    std::string_view message;
    std::string_view id;
};

// The results of tryAssign are dropped, so a refused text shows up only in the calling test's
// expectations.
inline OSC::ProgramStatus makeStatus(const StatusSpec& spec)
{
    OSC::ProgramStatus status;
    (void)status.id.tryAssign(spec.id);
    (void)status.app.tryAssign(spec.app);
    (void)status.title.tryAssign(spec.title);
    (void)status.message.tryAssign(spec.message);
    status.state = spec.state;
    status.blockedKind = spec.kind;
    status.progress = spec.progress;
    return status;
}

inline void addStatus(OSC::ProgramStatusStore& store, const StatusSpec& spec)
{
    (void)store.statuses.tryPushBack(makeStatus(spec));
}

} // namespace Halcyrune::TestSupport
