/*
 * Places a padlock in the cell after the cursor and draws it as two quads.
 * resolvePasswordLockGeometry checks the room and fixes the measures; buildPasswordLockQuads turns
 * them into a shackle and a body, or into nothing when the geometry is invalid.
 */
#include "rendering/PasswordLock.h"

#include <algorithm>
#include <cmath>

#include "rendering/ColorResolution.h"

namespace Halcyrune::Rendering {

namespace {

// Proportions of the padlock: its height in the cell, then body and shackle against it.
constexpr float iconHeightFraction = 0.6f;
constexpr float bodyWidthFraction = 0.78f;
constexpr float bodyHeightFraction = 0.56f;
// Shackle and stroke are measured against the body's width, not the icon's height.
constexpr float shackleWidthFraction = 0.58f;
constexpr float strokeFraction = 0.16f;
// Smaller than this it no longer reads as a padlock.
constexpr float smallestIconHeight = 8;
constexpr float smallestBodyWidth = 4;
// The padlock's colour: mostly text colour, a quarter background, so it stays quieter than the text.
constexpr float foregroundWeight = 0.75f;

} // namespace

PasswordLockGeometry resolvePasswordLockGeometry(const PasswordLockParameters& p)
{
    PasswordLockGeometry geometry;
    // The lock takes the column after the cursor, so in 80 columns a cursor at 78 still gets one
    // and a cursor at 79 does not.
    if (p.cursorRow < 0 || p.cursorRow >= p.rows || p.cursorColumn < 0 || p.cursorColumn >= p.columns - 1)
        return geometry;
    const float height = std::round(iconHeightFraction * p.cellHeight);
    if (!(height >= smallestIconHeight) || !(p.cellWidth > 2))
        return geometry;
    // Stays at least 2 pixels narrower than the cell. A cell of 10 by 20 gives height 12 and body
    // width 8 (9 before the cap), then body height 7, shackle width 5 and stroke 1.
    const float bodyWidth = std::min(std::round(bodyWidthFraction * height), std::floor(p.cellWidth - 2));
    if (!(bodyWidth >= smallestBodyWidth))
        return geometry;
    const float bodyHeight = std::round(bodyHeightFraction * height);
    const float shackleWidth = std::max(3.0f, std::round(shackleWidthFraction * bodyWidth));

    const float centreX = std::round(float(p.cursorColumn + 1) * p.cellWidth + p.originX + p.cellWidth / 2);
    const float top = std::round(float(p.cursorRow) * p.cellHeight + p.originY + (p.cellHeight - height) / 2);
    geometry.valid = true;
    geometry.stroke = std::max(1.0f, std::round(strokeFraction * bodyWidth));
    geometry.x0 = centreX - bodyWidth / 2;
    geometry.x1 = geometry.x0 + bodyWidth;
    geometry.y0 = top;
    geometry.y1 = top + height;
    geometry.bodyTop = geometry.y1 - bodyHeight;
    geometry.bodyX0 = geometry.x0;
    geometry.bodyX1 = geometry.x1;
    geometry.shackleX0 = centreX - shackleWidth / 2;
    geometry.shackleX1 = geometry.shackleX0 + shackleWidth;
    return geometry;
}

int buildPasswordLockQuads(
    const PasswordLockParameters& p, const PasswordLockGeometry& geometry, std::span<OverlayQuad> output)
{
    if (!geometry.valid || output.size() < 2)
        return 0;
    const RGBA color = mixInLinearLight(p.foreground, p.background, foregroundWeight);
    OverlayQuad& shackle = output[0];
    // Reaching one stroke below bodyTop puts the ring's lower edge under the body, which must
    // therefore be drawn second.
    shackle = {geometry.shackleX0, geometry.y0, geometry.shackleX1, geometry.bodyTop + geometry.stroke, color};
    shackle.ringWidth = geometry.stroke;
    output[1] = {geometry.bodyX0, geometry.bodyTop, geometry.bodyX1, geometry.y1, color};
    return 2;
}

} // namespace Halcyrune::Rendering
