/*
 * Works out cell widths and fallback sizes from plain numbers and keeps no state. The pitch that
 * facePitch() finds is what cellAdvance() needs to choose between the widest advance and a typical
 * character. trackedCellAdvance() adjusts such a width for tracking, and fallbackScale() fits
 * another face to the primary.
 */
#include "rendering/FontMetrics.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering::FontMetrics {
namespace {

// The advance table starts at the space, code 32, so '0' is entry 16, 'a' 65 and 'z' 90.
constexpr std::size_t digitZero = '0' - 32;
constexpr std::size_t letterA = 'a' - 32;
constexpr std::size_t letterZ = 'z' - 32;

// The largest entry, never below 0.
double largest(std::span<const double> advances)
{
    double widest = 0;
    for (double advance : advances)
        widest = std::max(widest, advance);
    return widest;
}

} // namespace

FacePitch facePitch(std::span<const double> advances)
{
    bool any = false;
    double smallest = 0;
    double widest = 0;
    for (double advance : advances) {
        // Written as a negation so that NaN is skipped along with zero and negative advances.
        if (!(advance > 0))
            continue;
        smallest = any ? std::min(smallest, advance) : advance;
        widest = any ? std::max(widest, advance) : advance;
        any = true;
    }
    return any && widest - smallest > 0.001 ? FacePitch::proportional : FacePitch::fixed;
}

double cellAdvance(FacePitch pitch, std::span<const double> advances)
{
    if (pitch == FacePitch::fixed || advances.size() <= digitZero)
        return largest(advances);
    if (advances[digitZero] > 0)
        return advances[digitZero];
    if (advances.size() <= letterA)
        return largest(advances);
    double sum = 0;
    int letters = 0;
    // A table that ends early averages the letters it has.
    for (std::size_t i = letterA; i <= letterZ && i < advances.size(); ++i) {
        if (advances[i] > 0) {
            sum += advances[i];
            ++letters;
        }
    }
    return letters > 0 ? sum / letters : largest(advances);
}

double trackedCellAdvance(double advance, double tracking)
{
    // Strong negative tracking cannot take the cell below 1, while an advance of 0 or less passes
    // through unchanged.
    return advance > 0 ? std::max(1.0, advance + tracking) : advance;
}

double fallbackScale(const FallbackMetrics& primary, const FallbackMetrics& fallback)
{
    const double pairs[3][2] = {
        {primary.first, fallback.first}, {primary.second, fallback.second}, {primary.third, fallback.third}};
    for (const auto& pair : pairs) {
        const double mine = pair[0];
        const double theirs = pair[1];
        if (!(std::isfinite(mine) && mine > 0 && std::isfinite(theirs) && theirs > 0))
            continue;
        // The first pair with two finite, positive values decides. 12 against 16 gives 0.75; 12
        // against 4 gives 3, which is clamped to 2.
        const double ratio = mine / theirs;
        if (std::isfinite(ratio) && ratio > 0)
            return std::clamp(ratio, 0.5, 2.0);
    }
    return 1.0;
}

} // namespace Halcyrune::Rendering::FontMetrics
