#pragma once

// A window whose terminal background is not opaque: the toolkit paints nothing behind the panes, so what
// lies under the window shows through their background.

typedef struct _GtkWidget GtkWidget;

namespace Halcyrune::Linux {

inline constexpr char translucentStyleSheet[]
    = "window.halcyrune-translucent, window.halcyrune-translucent * { background-color: transparent; }";
inline constexpr char translucentClass[] = "halcyrune-translucent";

// Installs the transparent style for the display and gives the window its class.
void applyTranslucentStyle(GtkWidget* window);

} // namespace Halcyrune::Linux
