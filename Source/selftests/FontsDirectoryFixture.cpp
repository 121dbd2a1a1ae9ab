/*
 * Finds the pixel size and the file of a fixed bundled family, and turns a FontsDirectoryFace into
 * rasterizer settings. Callers normally pass the first two results back in as pixelSize and path,
 * so they measure the face at the application's own size.
 */
#include "selftests/FontsDirectoryFixture.h"

#include "linux/App.h"
#include "fonts/BundledFonts.h"
#include "linux/Fonts.h"

namespace Halcyrune::App {

int terminalFontPixelSize()
{
    Linux::App const& application = Linux::app();
    return Linux::fontPixelSize(application.fontSize, Linux::fontScale(application.deviceScale, application.dpi));
}

std::string fontsDirectoryFacePath()
{
    return Linux::bundledFontPath(fontsDirectoryFamily, "");
}

std::unique_ptr<Linux::FreeTypeRasterizer> fontsDirectoryRasterizer(FontsDirectoryFace const& face)
{
    Linux::App const& application = Linux::app();
    Linux::FreeTypeRasterizer::Settings settings;
    settings.pixelSize = face.pixelSize;
    settings.family = fontsDirectoryFamily;
    settings.primaryFontPath = face.path;
    // Without application spacing, the scale is 1 and no line spacing is added, whatever the
    // application has set.
    settings.deviceScale = face.applicationSpacing ? application.deviceScale : 1;
    settings.lineSpacing = face.applicationSpacing ? application.lineSpacingPixels : 0;
    settings.tracking = face.tracking;
    settings.variations = face.variations;
    settings.features = face.features;
    settings.ligatures = face.ligatures;
    return std::make_unique<Linux::FreeTypeRasterizer>(std::move(settings));
}

} // namespace Halcyrune::App
