#pragma once

// GLib and GTK take nothing but valid UTF-8: a window title with stray bytes makes the toolkit's
// accessibility update build a string variant from it, and GLib crashes the whole process. Text that a
// program, the system or a file may have written passes here on its way to a widget.

#include <string>
#include <string_view>

#include "text/BannerText.h"
#include "text/UTF8.h"

namespace Halcyrune::Linux {

// Window titles and tab labels: ill-formed sequences become U+FFFD; controls and direction marks go.
inline std::string toolkitTitle(std::string_view text)
{
    return Title::sanitizedTitleText(text, Title::C1Controls::dropped);
}

// Labels and banners: ill-formed sequences become U+FFFD; line breaks stay.
inline std::string toolkitText(std::string_view text)
{
    std::string repaired(text);
    Unicode::repairUTF8(repaired);
    return repaired;
}

} // namespace Halcyrune::Linux
