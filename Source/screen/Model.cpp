/*
 * Switches the active screen, recording the index first and then telling the grid, if there is
 * one.
 */
#include "screen/Model.h"

namespace Halcyrune::Screen {

Model::Model() = default;

Model::~Model() = default;

void Model::setActiveScreen(ScreenMode screen)
{
    activeScreenIndex = static_cast<std::uint8_t>(screenIndex(screen));
    if (grid)
        grid->setAlternateActive(screen);
}

} // namespace Halcyrune::Screen
