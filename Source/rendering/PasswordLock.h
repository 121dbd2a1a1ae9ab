#pragma once

// The password lock: a small padlock in the cell right of the cursor while the terminal reports that what
// is typed is not echoed, so the user knows a password is being read.

#include <cstdint>
#include <span>

#include "rendering/OverlayQuad.h"

namespace Halcyrune::Rendering {

struct PasswordLockParameters {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float cellWidth = 0;
    float cellHeight = 0;
    float originX = 0;
    float originY = 0;
    std::int32_t cursorRow = 0;
    std::int32_t cursorColumn = 0;
    RGBA foreground; // alpha unused
    RGBA background;
};

// The padlock's place in pixels: the icon box, where its body starts, and the body and shackle columns.
struct PasswordLockGeometry {
    bool valid = false; // false: no room for a padlock
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    float bodyTop = 0;
    float bodyX0 = 0;
    float bodyX1 = 0;
    float shackleX0 = 0;
    float shackleX1 = 0;
    float stroke = 0;
};

PasswordLockGeometry resolvePasswordLockGeometry(const PasswordLockParameters& parameters);

// The shackle (a ring whose lower edge hides behind the body), then the body; answers 2, or 0 when the
// geometry is invalid or `output` holds fewer than 2 quads.
int buildPasswordLockQuads(
    const PasswordLockParameters& parameters, const PasswordLockGeometry& geometry, std::span<OverlayQuad> output);

} // namespace Halcyrune::Rendering
