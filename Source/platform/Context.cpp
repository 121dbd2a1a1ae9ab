/*
 * Holds one process-wide table of hooks and hands out its entries. installContext copies the
 * caller's table and then points activeContext at the copy. The accessors go through current(),
 * which falls back to an empty table, so before installation each returns null. No lock guards
 * this state, so installation must come before other threads read it.
 */
#include "platform/Context.h"

#include <cstdlib>

namespace Halcyrune::PAL {

namespace {
const Context emptyContext{};
Context installedContext{};
const Context* activeContext = nullptr;

const Context& current() { return activeContext ? *activeContext : emptyContext; }
} // namespace

void installContext(const Context& context)
{
    // The pointer doubles as the installed flag, so a second call aborts before the first table is
    // overwritten.
    if (!context.monotonicClock || activeContext)
        std::abort();
    installedContext = context;
    activeContext = &installedContext;
}

decltype(Context::monotonicClock) monotonicClock() { return current().monotonicClock; }
decltype(Context::imageDecoder) imageDecoder() { return current().imageDecoder; }
decltype(Context::playTones) playTones() { return current().playTones; }
decltype(Context::soundStatus) soundStatus() { return current().soundStatus; }
decltype(Context::selectionBackgroundSetter) selectionBackgroundSetter() { return current().selectionBackgroundSetter; }
decltype(Context::selectionBackgroundResetter) selectionBackgroundResetter()
{
    return current().selectionBackgroundResetter;
}
decltype(Context::selectionForegroundSetter) selectionForegroundSetter() { return current().selectionForegroundSetter; }
decltype(Context::selectionForegroundResetter) selectionForegroundResetter()
{
    return current().selectionForegroundResetter;
}

} // namespace Halcyrune::PAL
