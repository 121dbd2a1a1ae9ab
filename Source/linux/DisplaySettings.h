#pragma once

// What the window follows of its display and of the toolkit's settings: the scale factor and font
// resolution the glyphs are rasterized at, the caret's blink settings and fontconfig's changes.

#include <string>
#include <string_view>

typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;
typedef struct _GtkWidget GtkWidget;

namespace Halcyrune::Linux {

// The toolkit's font resolution: "gtk-xft-dpi" ÷ 1024 when set above 0, else 96.
double toolkitResolution();

// Reads the caret's aspect ratio and blink settings from the toolkit into the App; blink times below 1
// are kept as 0. Without toolkit settings nothing changes.
void readToolkitCaretSettings();

// A toolkit setting that concerns the caret: a name past "gtk-cursor-".
bool isCaretSetting(std::string_view property);

// The line printed when a new scale or resolution re-rasterizes the glyphs, without its newline.
std::string displayScaleLine(int scale, int pixelSize, double cellWidth, double cellHeight);

// Takes the window's scale factor and the toolkit's resolution; when either changed, the glyphs are
// rasterized again at the new size and every pane republishes its pixel geometry.
void onScaleFactorChanged(GObject* object, GParamSpec* property, void* user);
// Fonts were installed or removed: the panes are drawn again with what fontconfig now has.
void onFontconfigTimestampChanged(GObject* settings, GParamSpec* property, void* user);
// Any toolkit setting changed; only the caret's are taken.
void onToolkitSettingNotify(GObject* settings, GParamSpec* property, void* user);

// Connects the window's scale-factor notification and its toolkit settings' notifications to the
// handlers above, for as long as the window lives.
void connectDisplaySettings(GtkWidget* window);

} // namespace Halcyrune::Linux
