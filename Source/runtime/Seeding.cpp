/*
 * Turns preference values into terminal state. A new terminal goes through the whole seeding
 * sequence, one small step per group of settings, while a running one gets the subset in
 * applyLiveTerminalSettings, built from the same steps. Unset settings mostly fall back to a
 * default written here, so applying the values again also undoes a setting that was removed.
 * Colour vision is the exception in scope: it writes one mode shared by the process, not a field
 * of the terminal.
 */
#include "runtime/Seeding.h"

#include "osc/Clipboard.h"
#include "osc/Dispatch.h"
#include "preferences/Effective.h"
#include "preferences/ScalarParsers.h"
#include "preferences/Themes.h"
#include "preferences/Values.h"
#include "runtime/TriggerConfig.h"
#include "selection/PaletteAdaptation.h"
#include "text/LegacyEncodings.h"
#include "text/UTF8.h"
#include "vt/Bell.h"
#include "vt/Modes.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Runtime {

namespace {

constexpr std::int32_t scrollbackLeast = 24;
constexpr std::int32_t scrollbackMost = 1000000;
constexpr std::int32_t scrollbackDefault = 10000;

// The view points into the setting's own string, so the preference values must outlive its use.
std::string_view textOf(const std::optional<std::string>& setting)
{
    return setting ? std::string_view(*setting) : std::string_view();
}

int themeIndexNamed(const SeedThemes& themes, const char* name)
{
    const int index = themes.indexForName ? themes.indexForName(name) : -1;
    // An index outside the registry's count is treated as not found, as is a registry without a
    // lookup function.
    return index >= 0 && index < themes.count ? index : -1;
}

// Spreads 8-bit channels over 16 bits. Multiplying by 257 repeats the byte, so 0x33 becomes 0x3333
// and 0xFF becomes 0xFFFF, the full range; 0x336699 gives 0x3333, 0x6666, 0x9999.
PaletteRGB widened(std::uint32_t rgb)
{
    auto channel = [rgb](int shift) { return static_cast<std::uint16_t>(((rgb >> shift) & 0xFF) * 257); };
    return {channel(16), channel(8), channel(0)};
}

void seedDecoding(Terminal& terminal, const Preferences::Values& values)
{
    // A name the lookup does not know leaves the terminal's present policy in place.
    if (const auto policy = Unicode::invalidUTF8PolicyFromName(textOf(values.terminalInvalidUtf8)))
        terminal.invalidUTF8Policy = *policy;
}

void seedTheme(Terminal& terminal, const Preferences::Values& values, const SeedThemes& themes)
{
    const int index = seedThemeIndex(values.appearanceTheme, themes);
    // A negative index means the registry has no theme to give; the terminal then keeps the
    // colours it has.
    if (index >= 0)
        Themes::applyThemeToTerminal(terminal, index);
}

// Also run on live changes: each field is written with the setting or its default, so removing a
// setting brings the default back.
void seedCursor(Terminal& terminal, const Preferences::Values& values)
{
    terminal.configuredCursorShape = values.cursorShape.value_or(Preferences::CursorShape::Bar);
    terminal.configuredCursorBlinks = values.cursorBlink.value_or(true);
    terminal.cursorBlinkDelay = values.cursorLinger.value_or(40);
    terminal.cursorBlinkPeriod = values.cursorBlinkRate.value_or(1000);
    terminal.configuredCursorMotion = static_cast<std::uint8_t>(values.cursorMotion.value_or(Rendering::CursorMotionMode::Off));
    terminal.configuredCursorMotionDuration = values.cursorMotionDuration.value_or(110);
}

void seedTektronix(Terminal& terminal, const Preferences::Values& values)
{
    terminal.tektronixColorsConfigured = values.tekColorMode.value_or(0) > 0;
    terminal.configuredTektronixForeground = widened(Preferences::Effective::tekBeamColor(values));
    terminal.configuredTektronixBackground = widened(Preferences::Effective::tekBackgroundColor(values));
}

void seedSequencePolicies(Terminal& terminal, const Preferences::Values& values)
{
    // Built afresh on each call: a direction without a setting takes the policy type's own
    // default, not what the terminal had before.
    OSC::OSC52Policy clipboard;
    if (values.securityClipboardRead)
        clipboard.read = OSC::clipboardReadPolicyFromString(*values.securityClipboardRead);
    if (values.securityClipboardWrite)
        clipboard.write = OSC::clipboardWritePolicyFromString(*values.securityClipboardWrite);
    OSC::applyOSC52Policy(terminal, clipboard);
    terminal.sequenceGate = sequenceGateFromPreferences(values);
}

// Adds password detection to the sequence policies. Live changes call seedSequencePolicies
// directly, so this switch is set at seeding alone.
void seedPolicies(Terminal& terminal, const Preferences::Values& values)
{
    seedSequencePolicies(terminal, values);
    setPasswordDetect(&terminal, values.securityPasswordDetect.value_or(true));
}

void seedBell(Terminal& terminal, const Preferences::Values& values)
{
    const bool audible = values.bellAudible.value_or(true);
    const bool visual = values.bellVisual.value_or(false);
    // Bit 0 is the audible bell and bit 1 the visual one: the defaults give 1, both together give
    // 3, neither gives 0.
    terminal.bellMode = static_cast<std::uint8_t>((audible ? 1 : 0) | (visual ? 2 : 0));
}

void seedEncoding(Terminal& terminal, const Preferences::Values& values)
{
    // UTF-8 stands when the setting is unset, empty or a name that is not recognised.
    Unicode::Encoding encoding = Unicode::Encoding::UTF8;
    if (values.terminalEncoding && !values.terminalEncoding->empty())
        encoding = Unicode::encodingFromName(*values.terminalEncoding).value_or(Unicode::Encoding::UTF8);
    // Resets the legacy decoder to the encoding and the UTF-8 decoder with it.
    Modes::setInputEncoding(&terminal, encoding);
}

void seedSizes(Terminal& terminal, const Preferences::Values& values)
{
    // Exactly 2 selects double width. Unset, 0, 1 or 3 all give 1, since an empty optional never
    // equals 2.
    terminal.ambiguousWidth = values.terminalAmbiguousWidth == 2 ? 2 : 1;
    // A setting of 5 is raised to 24 and 5000000 is cut to 1000000; unset gives 10000.
    terminal.scrollbackLimit = values.terminalScrollbackLines
                                   ? std::clamp(*values.terminalScrollbackLines, scrollbackLeast, scrollbackMost)
                                   : scrollbackDefault;
}

} // namespace

void seedColourVision(const Preferences::Values& values)
{
    std::optional<Accessibility::ColorblindMode> mode;
    if (values.appearanceColorblindMode)
        mode = Preferences::colorblindModeFromString(*values.appearanceColorblindMode);
    // One setting for every pane of the process.
    Accessibility::paletteAdaptation().mode = mode.value_or(Accessibility::ColorblindMode::none);
}

SeedThemes registeredThemes()
{
    return {Themes::count(), Themes::indexForName};
}

int seedThemeIndex(const std::optional<std::string>& configured, const SeedThemes& themes)
{
    // A configured name that is missing from the registry falls through to the same choice as no
    // name at all.
    if (configured && !configured->empty()) {
        if (const int index = themeIndexNamed(themes, configured->c_str()); index >= 0)
            return index;
    }
    if (const int index = themeIndexNamed(themes, "Noir"); index >= 0)
        return index;
    // Index 0 exists when there is at least one theme, so a valid index is returned unless the
    // registry is empty.
    return themes.count > 0 ? 0 : -1;
}

std::string seedTerminalConfiguration(Terminal& terminal, const Preferences::Values& values, LaunchThemePolicy policy)
{
    return seedTerminalConfiguration(terminal, values, policy, registeredThemes());
}

// The triggers go last, and the returned text describes the outcome of installing them; the other
// steps report nothing, as unusable values fall back silently.
std::string seedTerminalConfiguration(Terminal& terminal, const Preferences::Values& values, LaunchThemePolicy,
                                      const SeedThemes& themes)
{
    seedDecoding(terminal, values);
    seedColourVision(values);
    seedTheme(terminal, values, themes);
    seedCursor(terminal, values);
    seedTektronix(terminal, values);
    seedPolicies(terminal, values);
    seedBell(terminal, values);
    seedEncoding(terminal, values);
    seedSizes(terminal, values);
    return describeTriggerConfig(applyTriggerConfig(terminal, values));
}

// Leaves out theme, bell, scrollback, triggers and encoding. Setting the encoding would reset the
// decoders in the middle of the running output.
void applyLiveTerminalSettings(Terminal& terminal, const Preferences::Values& values)
{
    seedSequencePolicies(terminal, values);
    seedCursor(terminal, values);
    seedTektronix(terminal, values);
    terminal.ambiguousWidth = values.terminalAmbiguousWidth == 2 ? 2 : 1;
}

VT::SequenceGate sequenceGateFromPreferences(const Preferences::Values& values)
{
    // Holds views into the preference values, which stay alive through the call that builds the
    // gate.
    OSC::SequenceGateTexts texts;
    texts.oscAllow = textOf(values.securityOscAllow);
    texts.oscDeny = textOf(values.securityOscDeny);
    texts.dcsAllow = textOf(values.securityDcsAllow);
    texts.dcsDeny = textOf(values.securityDcsDeny);
    texts.apcAllow = textOf(values.securityApcAllow);
    texts.apcDeny = textOf(values.securityApcDeny);
    return OSC::buildSequenceGate(texts);
}

} // namespace Halcyrune::Runtime
