// The configuration self-tests: refused lines of config.toml on the configuration bar, and settings that
// a terminal seeded from a configuration takes.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/ConfigurationBarWidget.h"
#include "linux/LiveConfiguration.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "preferences/Values.h"
#include "runtime/Seeding.h"
#include "runtime/TerminalRuntime.h"
#include "selection/ScrollSearch.h"
#include "text/Normalization.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// All documents of the test go through this one mode, in which a refused line leaves its setting
// as it was; the check of the font size relies on that.
void applyPartly(std::string const& document)
{
    Preferences::configure(document, Preferences::ParseMode::ApplyReadable);
}

// A bar that was not built counts as hidden. The first check therefore asks for a shown bar, which
// proves that there is one.
bool barRevealed()
{
    GtkWidget* const bar = Linux::app().configurationBar;
    return bar && gtk_action_bar_get_revealed(GTK_ACTION_BAR(bar));
}

// Gives an empty text both for a missing label and for a label that was emptied.
std::string barText()
{
    GtkWidget* const label = Linux::app().configurationLabel;
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// The terminal's palette has 16 bits per channel and the theme 8. Multiplying by 257 repeats the
// byte: 255 becomes 65535 and 0x12 becomes 0x1212.
bool widenedEqual(PaletteRGB const& palette, Themes::ThemeColor const& theme)
{
    return palette.red == theme.red * 257 && palette.green == theme.green * 257 && palette.blue == theme.blue * 257;
}

} // namespace

int runSmokeConfigError(ModeCall const& call)
{
    if (!gtk_init_check()) {
        std::fputs("smoke-config-error: GTK needs a display\n", call.err);
        return selfTestFailed;
    }
    int failures = 0;
    // Prints and counts a failure but goes on, so the later steps still run and report.
    auto const check = [&](bool holds, char const* description) {
        if (holds)
            return;
        std::fprintf(call.err, "smoke-config-error: FAIL %s\n", description);
        ++failures;
    };

    // The first document sets a known size, the second is refused. Both come before the bar is
    // built, so the bar has to pick up a refusal that is already there.
    applyPartly("[font]\nsize = 15\n");
    applyPartly("[font]\nsize = \"large\"\n");
    GtkWidget* const bar = Linux::makeConfigurationBar();
    // A new widget has only a floating reference and no parent takes this one. Sinking it makes
    // the test the owner, until the unref below.
    g_object_ref_sink(bar);
    check(barRevealed(), "a line refused before the window existed is not shown when the bar is built");
    check(barText() == "config.toml line 2: font.size takes a number \u2014 ignored",
          "the bar does not name the refused line");
    std::optional<double> const size = Preferences::values().fontSize;
    check(size && *size == 15.0, "the refused line did not keep the size it had");

    // Calls the dismissal handler directly, in place of a click on the bar.
    Linux::onConfigurationBarDismissed(nullptr, nullptr);
    check(!barRevealed(), "a dismissed line is still shown");
    // The same document gives the same refused line, which must stay dismissed.
    applyPartly("[font]\nsize = \"large\"\n");
    check(!barRevealed(), "a dismissed line came back when the same document was saved again");

    // Now the refused line is another one, number 4 after "[font]", the size and "[cursor]", so
    // the earlier dismissal must not cover it.
    applyPartly("[font]\nsize = 16\n[cursor]\nblink = \"yes\"\n");
    check(barRevealed(), "a different refused line is not shown after another was dismissed");
    check(barText() == "config.toml line 4: cursor.blink takes true or false \u2014 ignored",
          "the bar does not name the new line");

    applyPartly("[font]\nsize = 16\n");
    check(!barRevealed(), "a document that applied whole left the bar shown");
    check(barText().empty(), "a document that applied whole left the line in the bar");

    // Applied while the bar and its label still exist, because applying a document updates them.
    applyPartly("");
    g_object_unref(bar);
    Linux::App& application = Linux::app();
    // The application holds plain pointers to the widgets and a hook that shows the bar. They are
    // cleared so that a later document does not reach widgets already released.
    application.configurationBar = nullptr;
    application.configurationLabel = nullptr;
    application.hooks.showConfigurationBar = nullptr;

    std::fprintf(call.out, "smoke-config-error: %s (%d failures)\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? selfTestPassed : selfTestFailed;
}

int runSmokeConfigWiring(ModeCall const& call)
{
    // The first built-in theme will do, as the expected colours are read from the theme itself.
    Themes::Theme const* const theme = Themes::builtInCount() > 0 ? Themes::builtInGet(0) : nullptr;
    if (!theme) {
        std::fputs("smoke-config-wiring: no built-in theme\n", call.err);
        return selfTestFailed;
    }
    // Four settings, each read back below from the place where it takes effect rather than from
    // these values.
    Preferences::Values settings;
    settings.terminalAmbiguousWidth = 2;
    settings.unicodeNormalization = "nfc";
    settings.terminalInvalidUtf8 = "drop";
    settings.appearanceTheme = theme->name;

    Runtime::TerminalRuntime runtime;
    runtime.init(selfTestGrid(24, 80));
    Terminal* const terminal = runtime.borrowTermForRender();
    if (!terminal) {
        std::fputs("smoke-config-wiring: no term\n", call.err);
        return selfTestFailed;
    }
    // The normalization form belongs to the scrollback search and not to a terminal, so seeding
    // the terminal does not cover it and it has its own call.
    Linux::installSearchNormalization(settings);
    Runtime::seedTerminalConfiguration(*terminal, settings, Runtime::LaunchThemePolicy::fromConfiguration);

    bool const width = terminal->ambiguousWidth == 2;
    bool const normalization = Screen::ScrollSearch::normalizationForm() == Unicode::NormalizationForm::NFC;
    bool const invalid = terminal->invalidUTF8Policy == Unicode::InvalidUTF8Policy::Drop;
    // The default background and the red of the first palette colour stand for the whole theme;
    // the other colours are not compared.
    bool const themed = widenedEqual(terminal->palette.defaultBackground, theme->background)
        && terminal->palette.colors[0].red == theme->ansi[0].red * 257;
    // Default values put the search's form back, since it would otherwise outlast this test's
    // runtime.
    Linux::installSearchNormalization(Preferences::Values {});

    bool const passed = width && normalization && invalid && themed;
    std::fprintf(call.out, "smoke-config-wiring: width=%d normalization=%d invalid-utf8=%d theme=%d -- %s\n", width,
                 normalization, invalid, themed, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
