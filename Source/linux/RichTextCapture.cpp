#include "linux/RichTextCapture.h"

namespace Halcyrune::Linux {

bool capturePaneRichText(LinuxPane&, CursorOverlay const*, int, FramePoint)
{
    return false;
}

} // namespace Halcyrune::Linux
