/*
 * Converts device-independent colours to the 16-bit channels of one fixed display model.
 * deviceFormColor checks the ranges of a form and brings it to XYZ; xyzToDeviceRGB multiplies that
 * into linear RGB, and the intensity tables turn each linear value into a channel level. A colour
 * the device can't show takes a detour through TekHVC, where compressIntoGamut keeps the hue and
 * changes chroma or value, and is then converted and checked again. All data is constant, so calls
 * don't affect one another.
 */
#include "osc/DeviceColor.h"

#include "osc/ColorText.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <span>

namespace Halcyrune::OSC::XParseColor {

namespace {

// The device's white point and the TekHVC constants.
constexpr double whiteU = 0.18835273895939375;
constexpr double whiteV = 0.4462562381601712;
// The white point's chromaticity rounded to single precision, as fallbacks use it.
constexpr double whiteX = 0.2829999910301999;
// whiteU and whiteV are this same point in u', v', and the two XYZ constants below are it at Y =
// 1: 0.283 / 0.298 is about 0.94966.
constexpr double whiteY = 0.29799999982119996;
constexpr double whiteXYZX = 0.9496644;
constexpr double whiteXYZZ = 1.4060403;
// Degrees between the angle in the u', v' plane around the white point and the TekHVC hue;
// xyzToHVC subtracts it and hvcToXYZ adds it back.
constexpr double hueOffset = 5.1050967778975425;
// Chroma is the u', v' distance from white times the value times this factor.
constexpr double chromaScale = 7.50725;
constexpr double tiny = 2.220446049250313e-16;
// Shared by several checks with different units: linear channels, TekHVC value and degrees of hue.
constexpr double tolerance = 0.001;

using Matrix = double[3][3];

// XYZ to device-linear RGB.
constexpr Matrix toDevice = {
    {3.48340481253539, -1.521763749272852, -0.5592313335404978},
    {-1.071527513061936, 1.965937952043724, 0.03673691339553462},
    {0.06351179790497788, -0.2002050100049648, 0.8107094203164822},
};

// Device-linear RGB to XYZ.
constexpr Matrix toXYZ = {
    {0.3810614910871479, 0.3202571236535211, 0.248345785259331},
    {0.2072974511514085, 0.6805463877637324, 0.1121561610848592},
    {0.02133944350088028, 0.1429719302024648, 1.241728926296655},
};

// Holds either XYZ or linear RGB. The type doesn't tell them apart, so the matrix used has to
// match the contents.
struct Triple {
    double a;
    double b;
    double c;
};

Triple multiply(const Matrix& m, const Triple& v)
{
    return {m[0][0] * v.a + m[0][1] * v.b + m[0][2] * v.c, m[1][0] * v.a + m[1][1] * v.b + m[1][2] * v.c,
            m[2][0] * v.a + m[2][1] * v.b + m[2][2] * v.c};
}

bool finite(const Triple& v)
{
    return std::isfinite(v.a) && std::isfinite(v.b) && std::isfinite(v.c);
}

// One point of a channel's response: the 16-bit level and the linear light, from 0 to 1, that it
// gives. Entries must ascend in both, because deviceChannel bisects on intensity.
struct IntensityEntry {
    std::uint16_t value;
    double intensity;
};

// A device table: the two entries of intensity 0 at the given levels, then the levels from start up
// to 255 by 5 with their measured intensities.
template <std::size_t N>
constexpr std::array<IntensityEntry, N + 2> intensityTable(int zeroLevel, int start, const double (&measured)[N])
{
    std::array<IntensityEntry, N + 2> table {};
    table[0] = {0, 0.0};
    table[1] = {static_cast<std::uint16_t>(zeroLevel * 257), 0.0};
    // Levels are bytes repeated in both halves, hence the 257. For red, 50 values starting at 10
    // end at 10 + 5 * 49 = 255.
    for (std::size_t i = 0; i < N; ++i)
        table[i + 2] = {static_cast<std::uint16_t>((start + 5 * static_cast<int>(i)) * 257), measured[i]};
    return table;
}

// The length of each list is tied to its start level below: adding or removing a value moves the
// last level away from 255.
constexpr double redMeasured[] = {
    0.000936, 0.001481, 0.002329, 0.003529, 0.005127, 0.007169, 0.009699, 0.012759, 0.016392, 0.020637,
    0.025533, 0.031119, 0.037431, 0.044504, 0.052373, 0.061069, 0.070624, 0.08107, 0.092433, 0.104744,
    0.118026, 0.132307, 0.14761, 0.163958, 0.181371, 0.199871, 0.219475, 0.240202, 0.262069, 0.285089,
    0.309278, 0.334647, 0.361208, 0.388971, 0.417945, 0.448138, 0.479555, 0.512202, 0.546082, 0.581199,
    0.617552, 0.655144, 0.6931471805599453, 0.734031, 0.775322, 0.817837, 0.861571, 0.906515, 0.952662, 1,
};
constexpr double greenMeasured[] = {
    0.000832, 0.001998, 0.003612, 0.005736, 0.008428, 0.011745, 0.01574, 0.020463, 0.02596, 0.032275,
    0.039449, 0.047519, 0.05652, 0.066484, 0.077439, 0.089409, 0.102418, 0.116485, 0.131625, 0.147853,
    0.165176, 0.183604, 0.20314, 0.223783, 0.245533, 0.268384, 0.292327, 0.3183098861837907, 0.343441, 0.37058,
    0.398747, 0.427919, 0.458068, 0.489165, 0.521176, 0.554067, 0.587797, 0.622324, 0.657604, 0.6931471805599453,
    0.730225, 0.767459, 0.805235, 0.843491, 0.882164, 0.921187, 0.96049, 1,
};
constexpr double blueMeasured[] = {
    0.001341, 0.00208, 0.003188, 0.004729, 0.006766, 0.009357, 0.012559, 0.016424, 0.021004, 0.026344,
    0.032489, 0.039481, 0.047357, 0.056154, 0.065903, 0.076634, 0.088373, 0.101145, 0.114968, 0.129862,
    0.145841, 0.162915, 0.181095, 0.200386, 0.220791, 0.242309, 0.264937, 0.28867, 0.313499, 0.33941,
    0.36639, 0.394421, 0.423481, 0.453547, 0.484592, 0.516587, 0.549498, 0.583291, 0.617925, 0.653361,
    0.689553, 0.726454, 0.764013, 0.802178, 0.840891, 0.880093, 0.919723, 0.959715, 1,
};

// The zero level is one below the first measured level, so very small intensities interpolate
// between neighbouring levels.
constexpr auto redIntensities = intensityTable(9, 10, redMeasured);
constexpr auto greenIntensities = intensityTable(19, 20, greenMeasured);
constexpr auto blueIntensities = intensityTable(14, 15, blueMeasured);
// Catches a list whose length no longer fits its start level.
static_assert(redIntensities.size() == 52 && greenIntensities.size() == 50 && blueIntensities.size() == 51);
static_assert(redIntensities.back().value == 65535 && greenIntensities.back().value == 65535
              && blueIntensities.back().value == 65535);

// The high byte of a channel in both bytes.
std::uint16_t highByteOf(std::uint32_t value)
{
    const std::uint32_t high = (value >> 8) & 0xff;
    return static_cast<std::uint16_t>(high << 8 | high);
}

// Finds the two table entries around the intensity and interpolates between their levels, rounding
// to a whole byte level. Red at 0.5 lies between levels 190 and 195: the rise is 804, which is 3
// levels and 33 over, so the result is 193, or 0xc1c1.
std::uint16_t deviceChannel(std::span<const IntensityEntry> table, double intensity, ZeroIntensity zero)
{
    std::uint32_t result = 0;
    if (!(intensity > 0)) { // NaN included
        result = table[zero == ZeroIntensity::second ? 1 : 0].value;
    } else if (intensity >= 1) {
        result = 65535;
    } else {
        std::size_t lo = 0;
        std::size_t hi = table.size() - 1;
        // No valid index equals the table size, so the first comparison can't end the loop.
        std::size_t previous = table.size();
        for (;;) {
            const std::size_t mid = lo + (hi - lo) / 2;
            // The midpoint repeats once lo and hi are neighbours. Throughout, the entry at lo is
            // below the intensity and the one at hi above it. The second zero entry always moves
            // lo up, so interpolation never starts from entry 0.
            if (mid == previous)
                break;
            previous = mid;
            if (table[mid].intensity == intensity)
                return highByteOf(table[mid].value);
            if (table[mid].intensity > intensity)
                hi = mid;
            else
                lo = mid;
        }
        const double span = table[hi].intensity - table[lo].intensity;
        if (hi > lo && span > 0) {
            const double rise = (static_cast<double>(table[hi].value) - table[lo].value) * (intensity - table[lo].intensity) / span;
            const std::uint32_t v = table[lo].value + static_cast<std::uint32_t>(rise);
            const std::uint32_t steps = v / 257;
            // v is rounded to the nearest multiple of 257, going up only when the remainder is
            // more than half.
            result = (v % 257 * 2 > 257 ? steps + 1 : steps) * 257;
        } else {
            result = table[lo].value;
        }
    }
    return highByteOf(result);
}

// Brings an angle in degrees into [0, 360).
double wrapDegrees(double angle)
{
    // fmod keeps the sign of its argument, so a negative result needs one more turn.
    angle = std::fmod(angle, 360.0);
    if (angle < 0)
        angle += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which would break the half-open
    // range.
    return angle >= 360.0 ? 0.0 : angle;
}

// XYZ of a chromaticity u', v' at luminance Y.
Triple fromUV(double u, double v, double luminance)
{
    // The shared denominator of x and y. When it is 0 the chromaticity is undefined and the white
    // point stands in.
    const double e = 6 * u - 16 * v + 12;
    const double x = e == 0 ? whiteX : 9 * u / e;
    const double y = e == 0 ? whiteY : 4 * v / e;
    // With y at 0 the scaling by luminance / y is impossible, so x and z are returned unscaled.
    if (y == 0)
        return {x, luminance, 1 - x};
    return {x * luminance / y, luminance, (1 - x - y) * luminance / y};
}

// Inverse of the value computed in xyzToHVC: a cube above the break and a straight line below it.
// The two breaks match, as 0.008856 * 903.29 = 7.99953624. A value of 100 gives luminance 1.
double luminanceOfValue(double value)
{
    if (value >= 7.99953624) {
        const double f = (value + 16) / 116;
        return f * f * f;
    }
    return value / 903.29;
}

// Hue in degrees, value from 0 for black to 100 for white, and chroma as the distance from grey.
struct HVC {
    double hue;
    double value;
    double chroma;
};

Triple hvcToXYZ(const HVC& hvc)
{
    // At the two ends the colour is pure black or white whatever the hue and chroma. This also
    // keeps a value of 0 out of the divisions below.
    if (hvc.value == 0 || hvc.value == 100)
        return fromUV(whiteU, whiteV, hvc.value == 0 ? 0.0 : 1.0);
    const double angle = wrapDegrees(hvc.hue + hueOffset) * std::numbers::pi / 180;
    const double u = std::cos(angle) * hvc.chroma / (hvc.value * chromaScale) + whiteU;
    const double v = std::sin(angle) * hvc.chroma / (hvc.value * chromaScale) + whiteV;
    return fromUV(u, v, luminanceOfValue(hvc.value));
}

// Measures u', v' as an offset from the white point: its direction gives the hue and its length,
// scaled by the value, the chroma.
HVC xyzToHVC(const Triple& xyz)
{
    const double s = xyz.a + 15 * xyz.b + 3 * xyz.c;
    const double u = s == 0 ? 0.0 : 4 * xyz.a / s - whiteU;
    const double v = s == 0 ? 0.0 : 9 * xyz.b / s - whiteV;
    // atan can't tell opposite quadrants apart, so the signs of u and v set a range and the angle
    // is stepped into it by quarter turns. With u negative and v equally positive, -45 becomes 45
    // and then 135.
    double angle = u == 0 ? 0.0 : std::atan(v / u) * 180 / std::numbers::pi;
    double low = 0;
    double high = 360;
    if (u > 0 && v > 0) {
        high = 90;
    } else if (u < 0 && v > 0) {
        low = 90;
        high = 180;
    } else if (u < 0 && v < 0) {
        low = 180;
        high = 270;
    } else if (u > 0 && v < 0) {
        low = 270;
    }
    // atan stays within ±90, so a few steps always suffice.
    for (int step = 0; step < 8 && angle < low; ++step)
        angle += 90;
    for (int step = 0; step < 8 && angle >= high; ++step)
        angle -= 90;
    const double value = xyz.b < 0.008856 ? xyz.b * 903.29 : std::cbrt(xyz.b) * 116 - 16;
    const double chroma = std::sqrt(u * u + v * v) * value * chromaScale;
    // Chroma is negative only when the value is, which comes from a negative Y.
    double hue = chroma < 0 ? -hueOffset : angle - hueOffset;
    for (int step = 0; step < 8 && hue < -tolerance; ++step)
        hue += 360;
    for (int step = 0; step < 8 && hue >= 360 + tolerance; ++step)
        hue -= 360;
    return {wrapDegrees(hue), value, chroma};
}

// A negative value becomes a tiny positive one rather than 0, so hvcToXYZ doesn't treat it as
// plain black.
double limitedValue(double value)
{
    if (value < 0)
        return tiny;
    return value > 100 ? 100 : value;
}

// The channels clamped into the device's range, through its intensity tables.
PaletteRGB toDeviceRGB(const Triple& rgb, ZeroIntensity zero)
{
    // inGamut lets channels stray slightly outside 0 to 1, and the clamp removes that slack.
    return rgbIntensityToDeviceRGB({std::clamp(rgb.a, 0.0, 1.0), std::clamp(rgb.b, 0.0, 1.0), std::clamp(rgb.c, 0.0, 1.0)},
                                   zero);
}

bool inGamut(const Triple& rgb)
{
    return std::min({rgb.a, rgb.b, rgb.c}) >= -tolerance && std::max({rgb.a, rgb.b, rgb.c}) <= 1 + tolerance;
}

// The hue, value and chroma the device can show for a colour outside its gamut: the chroma scaled
// down below the hue's most saturated colour, or the value searched along the line from it to white.
std::optional<HVC> compressIntoGamut(const Triple& xyz)
{
    // Everything below keeps this hue; only value and chroma change.
    const HVC wanted = xyzToHVC(xyz);
    if (!std::isfinite(wanted.hue) || !std::isfinite(wanted.value) || !std::isfinite(wanted.chroma))
        return std::nullopt;
    const double clampedValue = limitedValue(wanted.value);

    const double angle = wrapDegrees(wanted.hue + hueOffset) * std::numbers::pi / 180;
    // Picks a strongly coloured point of the wanted hue, at value 40 and chroma 120: 300.29 is 40
    // * 7.50725, and the luminance two lines down is that of value 40.
    const double u = std::cos(angle) * 120 / 300.29 + whiteU;
    const double v = std::sin(angle) * 120 / 300.29 + whiteV;
    const Triple strongest = multiply(toDevice, fromUV(u, v, 0.11250973799663785));
    const double lowest = std::min({strongest.a, strongest.b, strongest.c});
    // Taking away the lowest channel removes the grey part, and dividing by the largest brings the
    // strongest channel to 1. What is left has one channel at 0 and one at 1, on the edge of the
    // gamut.
    Triple peak {strongest.a - lowest, strongest.b - lowest, strongest.c - lowest};
    const double largest = std::max({peak.a, peak.b, peak.c});
    // A zero spread means the point was grey and has no peak; written this way, the test refuses
    // NaN as well.
    if (!(largest > 0))
        return std::nullopt;
    peak = {peak.a / largest, peak.b / largest, peak.c / largest};
    const HVC peakHVC = xyzToHVC(multiply(toXYZ, peak));
    if (!(peakHVC.value > 0))
        return std::nullopt;

    // Up to the peak's value, chroma shrinks in proportion along the line to black: with a peak of
    // value 50 and chroma 80, a target of 25 gets chroma 40.
    const double target0 = wanted.value;
    if (target0 <= peakHVC.value)
        return HVC {wanted.hue, clampedValue, target0 * peakHVC.chroma / peakHVC.value};
    // A peak already at 100 leaves no line to search and would divide by zero below.
    if (100 - peakHVC.value <= 0)
        return std::nullopt;

    // Above the peak, linear RGB is mixed with white until the value matches. Value isn't linear
    // in the mix, so each round shifts the target by the remaining error and tries again.
    double scale = 1;
    double target = target0;
    double previousValue = clampedValue;
    double previousChroma = 100;
    double valueBefore = -1;
    HVC found {wanted.hue, 0, 0};
    for (int round = 0; round < 100; ++round) {
        // t is the share of white: 0 at the peak and, while scale is 1, 1 at value 100. With a
        // peak of 50, a target of 75 gives 0.5.
        const double t = (target - peakHVC.value) / (100 - peakHVC.value) * scale;
        const Triple mixed {peak.a * (1 - t) + t, peak.b * (1 - t) + t, peak.c * (1 - t) + t};
        const HVC step = xyzToHVC(multiply(toXYZ, mixed));
        const bool closerBefore = std::abs(previousValue - target0) < std::abs(step.value - target0);
        if (std::abs(step.value - target0) <= tolerance) {
            found = {wanted.hue, limitedValue(step.value), step.chroma};
            break;
        }
        target += target0 - step.value;
        if (target < peakHVC.value) {
            // The correction went past the peak, so the search restarts there with smaller steps.
            scale /= 2;
            target = peakHVC.value;
        } else if (target > 100) {
            // More than pure white would be needed, so the closer of the last two results is
            // taken.
            found = closerBefore ? HVC {wanted.hue, limitedValue(previousValue), previousChroma}
                                 : HVC {wanted.hue, limitedValue(step.value), step.chroma};
            break;
        } else if (std::abs(step.value - valueBefore) <= tolerance) {
            // From the third round on, valueBefore is the result of two rounds ago. Meeting it
            // again means the search is swinging between two points, and a smaller scale damps
            // that.
            scale /= 2;
        }
        if (round == 99) {
            // Out of rounds: the closer of the last two, as it came out.
            return closerBefore ? HVC {wanted.hue, previousValue, previousChroma} : HVC {wanted.hue, step.value, step.chroma};
        }
        valueBefore = previousValue;
        previousValue = step.value;
        previousChroma = step.chroma;
    }
    if (found.chroma < 0)
        found.chroma = -tiny;
    return found;
}

} // namespace

// Each channel has its own curve, so equal intensities give unequal levels: 0.5 for all three
// gives 193, 187 and 187.
PaletteRGB rgbIntensityToDeviceRGB(const ColorRGBIntensity& intensity, ZeroIntensity zero)
{
    return {deviceChannel(redIntensities, intensity.red, zero), deviceChannel(greenIntensities, intensity.green, zero),
            deviceChannel(blueIntensities, intensity.blue, zero)};
}

// A colour within the gamut goes straight to the tables. Otherwise compressIntoGamut supplies a
// replacement, which can still be refused.
std::optional<PaletteRGB> xyzToDeviceRGB(const ColorXYZ& color)
{
    const Triple xyz {color.x, color.y, color.z};
    const Triple rgb = multiply(toDevice, xyz);
    if (!finite(rgb))
        return std::nullopt;
    if (inGamut(rgb))
        return toDeviceRGB(rgb, ZeroIntensity::first);
    const std::optional<HVC> compressed = compressIntoGamut(xyz);
    if (!compressed)
        return std::nullopt;
    const Triple shown = multiply(toDevice, hvcToXYZ(*compressed));
    // The compressed colour is only an approximation, so it has to pass the same gamut test as a
    // direct one.
    if (!finite(shown) || !inGamut(shown))
        return std::nullopt;
    // After compression a channel at zero gets the second zero entry, for example 9 * 257 for red,
    // instead of level 0.
    return toDeviceRGB(shown, ZeroIntensity::second);
}

// Out-of-range numbers are refused, not clamped, and the negated comparisons refuse NaN too. What
// each number means depends on the form; luminance, for instance, comes second in cieXYZ and third
// in cieUVY.
std::optional<PaletteRGB> deviceFormColor(DeviceForm form, const std::array<double, 3>& numbers)
{
    const auto [first, second, third] = numbers;
    Triple xyz {};
    switch (form) {
    case DeviceForm::cieXYZ:
        if (!(second >= 0 && second <= 1))
            return std::nullopt;
        xyz = {first, second, third};
        break;
    case DeviceForm::cieUVY:
        if (!(third >= 0 && third <= 1))
            return std::nullopt;
        xyz = fromUV(first, second, third);
        break;
    case DeviceForm::cieXYY: {
        if (!(first >= 0 && first <= 1 && second >= 0 && second <= 1 && third >= 0 && third <= 1))
            return std::nullopt;
        // Goes from x, y to u', v' and back before applying the luminance. For x 0.283 and y
        // 0.298, d is 6.01 and u and v are the white point's.
        const double d = 12 * second - 2 * first + 3;
        if (d == 0)
            break;
        const double u = 4 * first / d;
        const double v = 9 * second / d;
        const double d2 = 6 * u - 16 * v + 12;
        const double x2 = d2 == 0 ? whiteX : 9 * u / d2;
        const double y2 = d2 == 0 ? 0.12577777379119995 : 4 * v / d2;
        // Replaces a y of 0, which would otherwise divide by zero in the next line.
        const double q = y2 == 0 ? 0.001 : y2;
        xyz = {x2 * third / q, third, (1 - x2 - y2) * third / q};
        break;
    }
    case DeviceForm::cieLab: {
        if (!(first >= 0 && first <= 100))
            return std::nullopt;
        const double fy = (first + 16) / 116;
        const double y = fy * fy * fy;
        if (y >= 0.008856) {
            const double fx = fy + second / 5;
            const double fz = fy - third / 2;
            xyz = {whiteXYZX * fx * fx * fx, y, whiteXYZZ * fz * fz * fz};
        } else {
            const double linear = first / 9.03292;
            xyz = {whiteXYZX * (linear + second / 3893.5), linear, whiteXYZZ * (linear - third / 1557.4)};
        }
        break;
    }
    case DeviceForm::cieLuv: {
        if (!(first >= 0 && first <= 100))
            return std::nullopt;
        const double y = first >= 7.99953624 ? std::pow((first + 16) / 116, 3) : first / 903.29;
        // k is 0 at lightness 0, so black takes the white point's chromaticity instead of dividing
        // by it.
        if (first == 0) {
            xyz = fromUV(whiteU, whiteV, y);
        } else {
            const double k = 13 * first / 100;
            xyz = fromUV(second / k + whiteU, third / k + whiteV, y);
        }
        break;
    }
    case DeviceForm::tekHVC:
        // Hue has no limits because hvcToXYZ wraps it. Chroma has no upper bound; too strong a
        // colour is left to the gamut compression.
        if (!(second >= 0 && second <= 100 && third >= 0))
            return std::nullopt;
        xyz = hvcToXYZ({first, second, third});
        break;
    }
    // Finite input can still overflow on the way, as with a huge chroma over a very small value.
    if (!finite(xyz))
        return std::nullopt;
    return xyzToDeviceRGB({xyz.a, xyz.b, xyz.c});
}

} // namespace Halcyrune::OSC::XParseColor
