/*
 * Answers the screen layer's hooks from the terminal's own state and attaches a service table to a
 * terminal. The casts from Screen::Model require that the model really is a Terminal.
 */
#include "vt/Services.h"

#include "vt/Printer.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

namespace detail {

bool linesAreEvaluated(const Screen::Model& model)
{
    // The VT:: is needed: unqualified, the name would find this function again and recurse without
    // end.
    return VT::linesAreEvaluated(static_cast<const Terminal&>(model));
}

void printedTextReplaced(Screen::Model& model)
{
    Terminal& terminal = static_cast<Terminal&>(model);
    terminal.lastGraphicKind = RepeatKind::nothing;
    terminal.lastGraphicUnit = 1;
}

void bufferCleared(Screen::Model& model)
{
    if (ClearNotifier* notifier = static_cast<Terminal&>(model).clearNotifier.get())
        notifier->bufferCleared();
}

} // namespace detail

namespace {

// Constant-initialised, so terminals built during static initialisation find it filled in.
constexpr Services inert;

} // namespace

const Services& inertServices()
{
    return inert;
}

void useServices(Terminal& terminal, const Services& services)
{
    // Only the address is kept, so replacing the table copies nothing.
    terminal.hooks = &services;
}

} // namespace Halcyrune::VT
