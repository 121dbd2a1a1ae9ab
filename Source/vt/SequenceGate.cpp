/*
 * Sorts a device control string into the class the sequence gate knows it by, from its
 * intermediate and final bytes alone.
 */
#include "vt/SequenceGate.h"

namespace Halcyrune::VT {

OSC::DCSKind dcsKindOf(std::uint8_t intermediate, std::uint8_t final)
{
    using OSC::DCSKind;
    switch (intermediate) {
    case 0:
        if (final == 'q')
            return DCSKind::sixel;
        if (final == '|')
            return DCSKind::decudk;
        if (final == '{')
            return DCSKind::decdld;
        break;
    case '$':
        if (final == 'q')
            return DCSKind::decrqss;
        if (final == 'p' || final == 't')
            return DCSKind::decrsts;
        break;
    case '+':
        if (final == 'p' || final == 'q' || final == 'Q')
            return DCSKind::xtgettcap;
        if (final == 's')
            return DCSKind::sample;
        break;
    case '!':
        if (final == 'u')
            return DCSKind::decrsts;
        break;
    default:
        break;
    }
    // Each unmatched pair ends here, even under a known intermediate: '$' with 'q' is decrqss, but
    // '$' with 'x' is tmux.
    return DCSKind::tmux;
}

} // namespace Halcyrune::VT
