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
    case Code::escape: return BeamKey {BeamEvent::dismiss};
    case Code::backspace: return BeamKey {BeamEvent::deleteBackward};
    case Code::tab: return BeamKey {shift ? BeamEvent::selectPrevious : BeamEvent::selectNext};
    case Code::up: return BeamKey {BeamEvent::selectPrevious};
    case Code::down: return BeamKey {BeamEvent::selectNext};
    case Code::pageUp: return BeamKey {BeamEvent::pageUp};
    case Code::pageDown: return BeamKey {BeamEvent::pageDown};
    case Code::home: return BeamKey {BeamEvent::selectFirst};
    case Code::end: return BeamKey {BeamEvent::selectLast};
    case Code::enter:
    case Code::keypadEnter:
        return BeamKey {shift || alt || control ? BeamEvent::acceptAlternate : BeamEvent::accept};
    case Code::right: return BeamKey {BeamEvent::cursorRight};
    case Code::left: return BeamKey {BeamEvent::cursorLeft};
    default: break;
    }
    if (control && !alt && !super) {
        switch (codePoint) {
        case 'p': return BeamKey {BeamEvent::selectPrevious};
        case 'n': return BeamKey {BeamEvent::selectNext};
        case 'a': return BeamKey {BeamEvent::selectFirst};
        case 'e': return BeamKey {BeamEvent::selectLast};
        default: break;
        }
    }
    if (control || super || text < 32 || text == 127)
        return std::nullopt;
    return BeamKey {BeamEvent::insertText, text};
}

} // namespace Halcyrune::Input
