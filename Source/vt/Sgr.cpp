#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

// The attributes the core needs so far: reset, bold, underline (with its style sub-parameter) and
// inverse. Colours and the rest of the pen come with the full SGR.
void csiH_sgr(Terminal& terminal, std::uint8_t)
{
    Pen& pen = terminal.activeScreen->pen;
    const int count = terminal.csiParameterCount == 0 ? 1 : terminal.csiParameterCount;
    for (int i = 0; i < count; ++i) {
        if (terminal.csiSubParameterFlags[i])
            continue;
        const bool styled = i + 1 < terminal.csiParameterCount && terminal.csiSubParameterFlags[i + 1];
        switch (terminal.csiParameters[i]) {
        case 0: {
            const std::uint16_t role = static_cast<std::uint16_t>(PenFields::semanticRole.get(pen.underline));
            const bool isProtected = pen.flags.contains(Attribute::protected_);
            pen = defaultPen;
            PenFields::semanticRole.set(pen.underline, role);
            if (isProtected)
                pen.flags.insert(Attribute::protected_);
            break;
        }
        case 1: pen.flags.insert(Attribute::bold); break;
        case 4: {
            const int style = styled ? terminal.csiParameters[i + 1] : 1;
            if (style == 0)
                pen.flags.remove(Attribute::underline);
            else
                pen.flags.insert(Attribute::underline);
            PenFields::underlineStyle.set(pen.decoration, static_cast<unsigned>(style <= 5 ? style : 1));
            break;
        }
        case 7: pen.flags.insert(Attribute::inverse); break;
        case 22: pen.flags.remove(Attribute::bold); break;
        case 24:
            pen.flags.remove(Attribute::underline);
            PenFields::underlineStyle.set(pen.decoration, 0);
            break;
        case 27: pen.flags.remove(Attribute::inverse); break;
        default: break;
        }
    }
}

} // namespace Halcyrune::VT
