/*
 * Turns a key press into a palette event, trying the key itself first and the text it produced
 * last. The functional keys match whatever modifiers are held, then come four Control chords.
 * Because of that order a functional key is never taken for typed text, even when it carries some.
 */
#include "runtime/PaletteKeys.h"

#include "runtime/Keymap.h"

namespace Halcyrune::Input {

namespace {
namespace Modifier = Keys::Modifier;
namespace Code = Keys::Code;
using CommandPalette::BeamEvent;
} // namespace

std::optional<BeamKey> classifyBeamKey(std::uint32_t codePoint, std::uint32_t modifiers, std::uint32_t text)
{
    const bool shift = (modifiers & Modifier::shift) != 0;
    const bool control = (modifiers & Modifier::control) != 0;
    const bool alt = (modifiers & Modifier::alt) != 0;
    const bool super = (modifiers & Modifier::super) != 0;
    switch (codePoint) {
    case Code::escape: return BeamKey {BeamEvent::Cancel};
    case Code::backspace: return BeamKey {BeamEvent::Backspace};
    case Code::tab: return BeamKey {shift ? BeamEvent::Previous : BeamEvent::Next};
    case Code::up: return BeamKey {BeamEvent::Previous};
    case Code::down: return BeamKey {BeamEvent::Next};
    case Code::pageUp: return BeamKey {BeamEvent::PageUp};
    case Code::pageDown: return BeamKey {BeamEvent::PageDown};
    case Code::home: return BeamKey {BeamEvent::First};
    case Code::end: return BeamKey {BeamEvent::Last};
    case Code::enter:
    case Code::keypadEnter:
        return BeamKey {shift || alt || control ? BeamEvent::ActivateModified : BeamEvent::Activate};
    case Code::right: return BeamKey {BeamEvent::DrillIn};
    case Code::left: return BeamKey {BeamEvent::Back};
    default: break;
    }
    // Shift is not tested, so Control+Shift with code point 'p' still means Previous.
    if (control && !alt && !super) {
        switch (codePoint) {
        case 'p': return BeamKey {BeamEvent::Previous};
        case 'n': return BeamKey {BeamEvent::Next};
        case 'a': return BeamKey {BeamEvent::First};
        case 'e': return BeamKey {BeamEvent::Last};
        default: break;
        }
    }
    // Alt alone does not block text, so characters typed with it get through. A text of 0 falls
    // under the limit of 32 and is ignored.
    if (control || super || text < 32 || text == 127)
        return std::nullopt;
    return BeamKey {BeamEvent::Text, text};
}

} // namespace Halcyrune::Input
