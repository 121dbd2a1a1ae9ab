// "--smoke-beam": the command palette end to end, driven the way the front end drives it but without a
// window: thirty finished commands and one long wrapped line in the test pane; the palette opened, laid
// out and composited into the visible cells and drawn by both renderers; typing, the command-block list,
// the find list over screen and history, the settings rows held against the write descriptors, settings
// written to config.toml and read back, every braille style, shaping that follows the ligature setting,
// and the jump to a command block. Every measurement goes on one summary line.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/AppFiles.h"
#include "fonts/BundledFonts.h"
#include "linux/Fonts.h"
#include "linux/Palette.h"
#include "gpu/VulkanRenderer.h"
#include "palette/NumberTexts.h"
#include "platform/Clock.h"
#include "preferences/Catalogue.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "rendering/Braille.h"
#include "rendering/ChromeGeometry.h"
#include "rendering/ChromeLayouts.h"
#include "runtime/PaletteKeys.h"
#include "runtime/TerminalSession.h"
#include "screen/RowViews.h"
#include "selection/SearchRequest.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace BeamCheck {

using CommandPalette::BeamAction;
using CommandPalette::BeamEvent;
using CommandPalette::ControlKind;
using CommandPalette::PaletteCommand;
using CommandPalette::Scope;
using Rows = std::vector<PaletteCommand>;

// Both ids serve the row checks and the write checks alike, so the setting whose row is inspected
// is the one later changed through an action.
constexpr std::string_view ligaturesId = "beam.setting.font.ligatures";
constexpr std::string_view brailleId = "beam.setting.font.braille_style";

// The session belongs to the application and keeps its scope, query and open state between the
// checks, so the order in which they run matters.
CommandPalette::BeamSession& palette()
{
    return Linux::app().palette;
}

// Feeds one event to the session and hands back the resulting action without carrying it out. A
// caller that wants the effect must pass the action to runBeamAction, as the block jump does.
BeamAction step(BeamEvent event, std::uint32_t codePoint = 0)
{
    return palette().apply(event, codePoint);
}

// Builds the action directly from an id, bypassing the session's query and selection, so settings
// can be changed whatever the palette is showing. The index stays at -1 unless an option of a
// choice is being picked.
void run(std::string_view id, std::int32_t optionIndex = -1)
{
    BeamAction action;
    action.kind = BeamAction::Kind::Run;
    action.id = std::string(id);
    action.optionIndex = optionIndex;
    Linux::runBeamAction(action);
}

// Thirty finished commands behind shell-integration marks, the last one failed, then a prompt with a
// command line long enough to wrap inside "BOUNDARYCROSSER".
void seedHistory(Terminal& terminal)
{
    // In the OSC 133 marks, D closes the previous command with its exit status, A starts a prompt
    // and C starts the output. The status sent here therefore belongs to the command before this
    // one: the call for "echo 5" reports success for "echo 4".
    auto const command = [&](std::string_view line) {
        VT::processBytes(&terminal,
            fmt::format("\x1b]133;D;0\x07\x1b]133;A\x07{}\r\n\x1b]133;C\x07out\r\n", line));
    };
    // Numbers 0 to 28 give 29 commands, and "false" makes thirty. The find check depends on this
    // range for its expected count.
    for (int n = 0; n < 29; ++n)
        command(fmt::format("$ echo {}", n));
    command("$ false");
    // Status 1 closes "false" as failed. The prompt opened after it stays unfinished.
    VT::processBytes(&terminal, "\x1b]133;D;1\x07\x1b]133;A\x07$ ");
    // The prompt's two characters and 73 fillers occupy 75 columns, so the 15-letter word starts
    // in column 76. On an 80-column screen "BOUND" ends one row and "ARYCROSSER" begins the next;
    // a width of 76 to 89 columns splits the word somewhere.
    VT::processBytes(&terminal, std::string(73, 'Q') + "BOUNDARYCROSSER\r\n");
}

// The cells include any palette chrome installed at that moment, so callers must set or clear it
// first, depending on which picture they need.
std::vector<Cell> snapshot(Terminal const& terminal, int viewOffset)
{
    std::vector<Cell> cells;
    Linux::app().rasterContext.snapshotVisibleGrid(&terminal, viewOffset, cells);
    return cells;
}

// The inside and outside flags record whether a changed character was seen within or beyond the
// palette's rectangle. Ink counts the canvas cells holding something other than a blank, out of
// the total in cells.
struct Composite {
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t body = 0;
    std::size_t ink = 0;
    std::size_t cells = 0;
    bool inside = false;
    bool outside = false;
    bool composited = false;
};

// Lays the open palette out over the grid, installs it as the frame's chrome and compares the visible
// cells with and without it.
Composite layOutAndComposite(Terminal const& terminal, std::vector<Cell> const& plain)
{
    Composite result;
    Rendering::ChromeStyle const style = Themes::resolveChromeStyle(terminal.palette);
    Rendering::ChromeLayout layout = Rendering::layoutBeam(palette().state, style, terminal.rows, terminal.columns);
    result.height = layout.canvas.rows;
    result.width = layout.canvas.columns;
    result.top = layout.row;
    result.left = layout.column;
    result.body = layout.listRows;
    // The session learns how many list rows fit from the finished layout; a layout without list
    // rows leaves its previous value alone.
    if (result.body > 0)
        palette().setViewportRows(result.body);
    // The canvas is measured here because its contents are moved into the geometry just below.
    result.cells = layout.canvas.cells.size();
    result.ink = static_cast<std::size_t>(std::count_if(layout.canvas.cells.begin(), layout.canvas.cells.end(),
        [](Cell const& cell) { return cell.codePoint != 0 && cell.codePoint != U' '; }));
    Rendering::BeamGeometry const geometry {std::move(layout.canvas), layout.row, layout.column, layout.listRows};
    Linux::app().rasterContext.setBeamChrome(&geometry);

    std::vector<Cell> const withPalette = snapshot(terminal, 0);
    // Keeps the division and remainder below defined even if the terminal reports no columns.
    int const columns = std::max(terminal.columns, 1);
    for (std::size_t i = 0; i < plain.size() && i < withPalette.size(); ++i) {
        // Characters alone are compared, so a cell that changes just its colours, or receives the
        // same character, counts neither as inside nor as outside.
        if (plain[i].codePoint == withPalette[i].codePoint)
            continue;
        // The grid is stored row by row: at 80 columns, index 165 is row 2, column 5. The
        // rectangle test that follows excludes the row and column just past its far edges.
        int const row = static_cast<int>(i) / columns;
        int const column = static_cast<int>(i) % columns;
        bool const within = row >= result.top && row < result.top + result.height && column >= result.left
            && column < result.left + result.width;
        (within ? result.inside : result.outside) = true;
    }
    // Equal sizes rule out cells the loop never reached, and at least one change inside is
    // required, so a palette that was never drawn cannot pass by leaving the grid untouched.
    result.composited = plain.size() == withPalette.size() && result.inside && !result.outside;
    return result;
}

// The frame drawn by the processor and by a private GPU renderer; none when the renderer cannot start.
std::optional<std::string> compareRenderers(Terminal& terminal)
{
    Linux::App& application = Linux::app();
    std::vector<std::uint8_t> cpu;
    std::int32_t cpuWidth = 0;
    std::int32_t cpuHeight = 0;
    // Both renderers draw at view offset 0 with the chrome already installed, so the palette is
    // part of the frames being compared.
    bool const cpuDrew = application.rasterContext.rasterizeTerm(
        &terminal, cpu, cpuWidth, cpuHeight, 0, nullptr, nullptr, PAL::monotonicTicks(), nullptr);
    Linux::VulkanRenderer renderer;
    renderer.useRasterizer(Linux::currentRasterizer());
    // A failed start is kept apart from a mismatch: the empty result makes the caller report a
    // skip, while "0" fails the run.
    if (!renderer.init()) {
        renderer.shutdown();
        return std::nullopt;
    }
    std::vector<std::uint8_t> gpu;
    int gpuWidth = 0;
    int gpuHeight = 0;
    bool const gpuDrew = renderer.renderGrid(
        application.rasterContext, &terminal, gpu, gpuWidth, gpuHeight, 0, nullptr, nullptr, PAL::monotonicTicks(), {});
    // The pixels are in a local buffer by now, so the renderer can be released before the
    // comparison.
    renderer.shutdown();
    switch (compareFrames(cpuDrew, cpu, cpuWidth, cpuHeight, gpuDrew, gpu, gpuWidth, gpuHeight)) {
    case CpuGpu::pass:
        return "1";
    case CpuGpu::fail:
        return "0";
    case CpuGpu::skipped:
        break;
    }
    // A skipped comparison returns its own word, which the final verdict accepts because it
    // rejects nothing but "0".
    return std::string(cpuGpuWord(CpuGpu::skipped));
}

// The search runs on the given session but the rows are built from the active pane, so the session
// must be that pane's. Waiting for the search to end keeps the rows from being built on partial
// results.
Rows findRows(Runtime::TerminalSession& session, std::string_view query)
{
    Search::Request request;
    request.text = std::string(query);
    request.regularExpression = 1;
    request.caseRule = 1;
    request.normalization = 0;
    request.labelLimit = 200;
    session.searchScrollbackAndWait(request);
    return Linux::beamFindCommands(Linux::activePane());
}

// Found and wrapped hold raw row counts for the summary line; the flags hold the verdicts drawn
// from the searches and the jump.
struct FindFacts {
    std::size_t found = 0;
    bool listed = false;
    bool miss = false;
    bool badPattern = false;
    std::size_t wrapped = 0;
    bool dedup = false;
    bool jumped = false;
};

FindFacts checkFind(Linux::LinuxPane& pane)
{
    Runtime::TerminalSession& session = *pane.session;
    FindFacts facts;
    Rows rows = findRows(session, "echo 1");
    facts.found = rows.size();
    // Among the numbers 0 to 28, "echo 1" matches 1 and 10 to 19, which makes eleven. "echo 21"
    // does not match, since the 1 must follow the space directly.
    facts.listed = rows.size() == 11 && std::all_of(rows.begin(), rows.end(), [](PaletteCommand const& row) {
        return row.label.find("echo 1") != std::string::npos;
    });
    // The empty query comes after searches that had text, so it also shows that earlier results do
    // not linger in the list.
    facts.miss = findRows(session, "zzzznotpresent").empty() && findRows(session, "").empty();
    // As regular expressions, the first has an unclosed bracket and the second a star with nothing
    // to repeat. Both must yield an empty list.
    facts.badPattern = findRows(session, "[").empty() && findRows(session, "*").empty();
    // A word split over two screen rows must come back as one result: none would mean the wrap
    // broke the match, two that it was listed twice.
    facts.wrapped = findRows(session, "BOUNDARYCROSSER").size();
    facts.dedup = facts.wrapped == 1;

    // Starting from the bottom makes any positive offset the work of the jump. The search is
    // repeated because the last one was for another word, and the row id has to belong to the
    // current results.
    pane.viewOffset = 0;
    rows = findRows(session, "echo 1");
    run(rows.empty() ? "beam.find.0" : rows.front().id);
    facts.jumped = facts.found > 0 && pane.viewOffset > 0;
    // Drops the search so that its results do not carry over into the later checks.
    session.clearScrollbackSearch();
    return facts;
}

// The pointer refers into the given vector and is good only while that vector lives unchanged. An
// unknown id gives null, which callers test before reading the row.
PaletteCommand const* rowWithId(Rows const& rows, std::string_view id)
{
    auto const found = std::find_if(rows.begin(), rows.end(), [&](PaletteCommand const& row) { return row.id == id; });
    return found == rows.end() ? nullptr : &*found;
}

// Toggles, options and numbers count rows by control kind. Oracle tells whether the descriptor
// checker itself noticed deliberate damage, without which its silence on the real rows would prove
// little.
struct SettingsFacts {
    std::size_t rows = 0;
    std::size_t toggles = 0;
    std::size_t options = 0;
    std::size_t numbers = 0;
    bool listed = false;
    bool oracle = false;
    bool controls = false;
    bool hidden = false;
};

// The checker must find each kind of damage: a row missing, a row doubled over another of its kind, two
// rows of different kinds swapping their kinds.
bool checkerCatchesDamage(Rows const& rows)
{
    // Doubling and swapping both need a second row beside the first.
    if (rows.size() < 2)
        return false;
    Rows shorter = rows;
    shorter.pop_back();
    bool const missing = !Linux::checkBeamSettingDescriptors(shorter).empty();
    bool doubled = false;
    bool swapped = false;
    // Row 0 is paired with later rows until both kinds of damage are caught. With kinds Plain,
    // Choice, Plain, row 1 tests the swap, row 2 the doubling, and the loop ends. If no later row
    // shares row 0's kind, doubled stays false and the check fails.
    for (std::size_t i = 1; i < rows.size() && !(doubled && swapped); ++i) {
        Rows damaged = rows;
        if (rows[i].control == rows[0].control) {
            if (doubled)
                continue;
            // Overwriting a row of the same kind leaves the total and the count per kind
            // unchanged, so the checker has to notice the repeated row itself.
            damaged[i] = rows[0];
            doubled = !Linux::checkBeamSettingDescriptors(damaged).empty();
        } else {
            if (swapped)
                continue;
            // Here too the counts stay the same; just the pairing of id and kind is wrong.
            std::swap(damaged[0].control, damaged[i].control);
            swapped = !Linux::checkBeamSettingDescriptors(damaged).empty();
        }
    }
    return missing && doubled && swapped;
}

// Expects the caller to have loaded an empty preferences document, since the previews below are
// those of settings nobody has changed.
SettingsFacts checkSettingsRows(std::FILE* err)
{
    SettingsFacts facts;
    Rows const rows = Linux::beamSettingsCommands();
    facts.rows = rows.size();
    for (PaletteCommand const& row : rows) {
        facts.toggles += row.control == ControlKind::Plain ? 1 : 0;
        facts.options += row.control == ControlKind::Choice ? 1 : 0;
        facts.numbers += row.control == ControlKind::Number ? 1 : 0;
    }
    bool const described = std::all_of(rows.begin(), rows.end(),
        [](PaletteCommand const& row) { return Linux::beamSettingDescriptorFor(row.id) != nullptr; });
    std::string const mismatch = Linux::checkBeamSettingDescriptors(rows);
    // The details go to the error stream because the summary line has room for just a flag.
    if (!mismatch.empty())
        std::fprintf(err, "smoke-beam: settings mismatch: %s\n", mismatch.c_str());
    facts.listed = described && mismatch.empty();
    facts.oracle = checkerCatchesDamage(rows);

    struct Expected {
        std::string_view id;
        ControlKind control;
        std::string preview;
    };
    // These samples cover all three control kinds counted above. The font size preview comes from
    // the palette's own formatter, so this check does not pin down how the number is written.
    std::array<Expected, 4> const expected = {{
        {ligaturesId, ControlKind::Plain, "On"},
        {"beam.setting.cursor.shape", ControlKind::Choice, "Bar"},
        {"beam.setting.font.size", ControlKind::Number, CommandPalette::Settings::valuePreview(12, 0.25, "pt")},
        {brailleId, ControlKind::Choice, "Regular"},
    }};
    facts.controls = std::all_of(expected.begin(), expected.end(), [&](Expected const& want) {
        PaletteCommand const* const row = rowWithId(rows, want.id);
        return row && row->control == want.control && row->valueText == want.preview;
    });
    // These two settings must not be offered as rows at all.
    facts.hidden = !rowWithId(rows, "beam.setting.font.family") && !rowWithId(rows, "beam.setting.window.drag_modifier");
    return facts;
}

struct WriteFacts {
    bool wrote = false;
    bool applied = false;
    bool back = false;
    bool braille = false;
};

bool contains(std::string const& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// Palette actions write config.toml (in a preferences directory of this run's own) and apply it at once.
WriteFacts checkWrites(std::FILE* out)
{
    WriteFacts facts;
    // With nothing stored, ligatures count as on, so the first run must write an explicit false
    // and the second an explicit true. Running it twice also leaves ligatures on, which the shaper
    // check relies on.
    run(ligaturesId);
    std::string stored = Linux::readPreferencesStore();
    std::optional<bool> live = Preferences::values().fontLigatures;
    facts.wrote = contains(stored, "[font]") && contains(stored, "ligatures = false");
    facts.applied = live && !*live;
    run(ligaturesId);
    stored = Linux::readPreferencesStore();
    live = Preferences::values().fontLigatures;
    // The file must say true, but the live value may also be unset, because unset means on as
    // well.
    facts.back = contains(stored, "ligatures = true") && (!live || *live);

    auto const& styles = Preferences::Internal::brailleStyleTerms;
    facts.braille = true;
    // The index serves as option index, enumerator value and position in the term table, so the
    // three orders must agree. Reordering one alone makes this loop fail.
    for (std::size_t i = 0; i < styles.size(); ++i) {
        run(brailleId, static_cast<std::int32_t>(i));
        Rendering::BrailleStyle const style
            = Rendering::brailleStyleFromString(Preferences::values().fontBrailleStyle.value_or(""));
        // Rows carry the value text from when they were built, so they are fetched again after
        // every change.
        Rows const rows = Linux::beamSettingsCommands();
        PaletteCommand const* const row = rowWithId(rows, brailleId);
        bool const holds = style == static_cast<Rendering::BrailleStyle>(i) && row && row->valueText == styles[i].label
            && contains(Linux::readPreferencesStore(), fmt::format("braille_style = \"{}\"", styles[i].term));
        // One failure sticks, while the remaining styles are still exercised.
        facts.braille = facts.braille && holds;
    }
    std::fprintf(out, "smoke-beam: braille styles=%zu persisted/live/label=%d\n", styles.size(), int(facts.braille));
    return facts;
}

// Glyphs of "=>" that differ from the face's own glyph of the same code point.
int ligatedGlyphs(Linux::FreeTypeRasterizer& rasterizer)
{
    std::array<std::uint32_t, 2> const arrow = {U'=', U'>'};
    std::array<Rendering::GlyphRasterizer::ShapedGlyph, 4> glyphs {};
    int const count = rasterizer.shapeTextRun(arrow, 0, glyphs);
    int differing = 0;
    // Glyphs are compared position by position, and no further than the two characters asked for.
    // Two untouched glyphs give 0, two substituted ones give 2.
    for (int i = 0; i < count && i < int(arrow.size()); ++i)
        differing += glyphs[std::size_t(i)].glyph != rasterizer.glyphIndexForCodePoint(arrow[std::size_t(i)]) ? 1 : 0;
    return differing;
}

// The live face's shaping follows the ligature setting as the palette flips it.
bool checkShaper(std::FILE* out)
{
    Linux::App& application = Linux::app();
    bool const builtIn = application.forceUnifont || application.fontFamily == "GNU Unifont";
    // The bundled face is chosen when it is available, unless Unifont is in use; otherwise the
    // check works with whatever face is loaded.
    if (!Linux::bundledFontPath("JetBrains Mono", {}).empty() && !builtIn) {
        application.fontFamily = "JetBrains Mono";
        application.fontFamilyFile = Linux::bundledFontPath(application.fontFamily, {});
        Linux::rebuildFontsFromPreferences();
    }
    // Asks the application for the rasterizer on every call instead of keeping a pointer, because
    // the actions run in between could replace it.
    auto const face = [&]() -> Linux::FreeTypeRasterizer* {
        Linux::FreeTypeRasterizer* const rasterizer = application.freeTypeRasterizer.get();
        return rasterizer && rasterizer->primaryFace() ? rasterizer : nullptr;
    };
    if (!face())
        return false;
    int const first = ligatedGlyphs(*face());
    // With no ligatures to begin with, on and off would look the same, so the check passes with a
    // note instead of judging.
    if (first == 0) {
        std::fputs("  (live face ligates nothing; the shaper-follows check is vacuous here)\n", out);
        return true;
    }
    // Requires the setting to be on at this point. The first run must bring the count to 0 and the
    // second must restore exactly the starting count.
    run(ligaturesId);
    bool const off = face() && ligatedGlyphs(*face()) == 0;
    run(ligaturesId);
    bool const on = face() && ligatedGlyphs(*face()) == first;
    return off && on;
}

// Visible row text as drawn: each cell's code point, a space for an empty cell, trailing spaces removed.
std::string snapshotRowText(std::vector<Cell> const& cells, int columns, int row)
{
    std::string text;
    for (int column = 0; column < columns; ++column) {
        std::size_t const at = static_cast<std::size_t>(row * columns + column);
        // A row beyond the snapshot yields empty text instead of a read past the end.
        if (at >= cells.size())
            break;
        std::uint32_t const codePoint = cells[at].codePoint;
        Unicode::appendUTF8(text, codePoint ? codePoint : U' ');
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Row is the block's absolute row, or -1 if there are too few blocks; at is the screen row where
// it should appear.
struct BlockJump {
    bool jumped = false;
    int row = -1;
    int at = 0;
    int offset = 0;
    int scrollback = 0;
};

// The sixth newest command block chosen in the palette lands a quarter of the way down the screen.
BlockJump checkBlockJump(Terminal& terminal, Linux::LinuxPane& pane)
{
    BlockJump jump;
    Linux::fillBeamScopes(&terminal);
    step(BeamEvent::Toggle);
    step(BeamEvent::Text, U'@');
    // Last and five steps back select the sixth row from the end. In the list checked earlier,
    // which runs from "$ false" to "$ echo 0", that is "$ echo 5".
    step(BeamEvent::Last);
    for (int i = 0; i < 5; ++i)
        step(BeamEvent::Previous);
    std::vector<Screen::CommandBlock> const blocks = Screen::commandBlocks(&terminal, 300);
    // Six blocks are the minimum for this index; with thirty it is 24.
    jump.row = blocks.size() > 5 ? blocks[blocks.size() - 6].row : -1;
    pane.viewOffset = 0;
    BeamAction const action = step(BeamEvent::Activate);
    // Read before the action runs, so it shows that activation itself closed the palette.
    bool const closed = !palette().state.open;
    Linux::runBeamAction(action);
    // The palette must be off the grid, or its cells could cover the row about to be compared.
    Linux::app().rasterContext.setBeamChrome(nullptr);
    std::vector<Cell> const cells = snapshot(terminal, pane.viewOffset);
    // Integer division: 24 rows give screen row 6.
    jump.at = terminal.rows / 4;
    jump.offset = pane.viewOffset;
    jump.scrollback = terminal.scrollbackCount;
    // An offset strictly between 0 and the scrollback count shows that the view moved and did not
    // stop at the oldest line, where the block could not be placed at the wanted row.
    jump.jumped = closed && jump.row >= 0 && jump.offset > 0 && jump.offset < jump.scrollback
        && snapshotRowText(cells, terminal.columns, jump.at)
            == Screen::absoluteRowText(terminal, jump.row, terminal.columns);
    return jump;
}

int runBeam(ModeCall const& call)
{
    Linux::setupFonts();
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-beam", call.err);
    Linux::LinuxPane& pane = *Linux::activePane();
    seedHistory(*terminal);

    // The reference picture must be free of chrome, since the composite is judged by its
    // difference from this one.
    Linux::app().rasterContext.setBeamChrome(nullptr);
    std::vector<Cell> const plain = snapshot(*terminal, 0);
    Linux::fillBeamScopes(terminal);
    step(BeamEvent::Toggle);
    bool const opened = palette().state.open;
    Composite const drawn = layOutAndComposite(*terminal, plain);

    std::optional<std::string> const cpuGpu = compareRenderers(*terminal);
    if (!cpuGpu)
        return gpuSkip("smoke-beam", vulkanInitFailed, call.out);

    std::size_t const rowsBefore = palette().state.rows.size();
    // These letters must match no command, emptying the list; erasing them must bring back as many
    // rows as before.
    for (char32_t letter : {U'q', U'z', U'q', U'z'})
        step(BeamEvent::Text, letter);
    std::size_t const rowsTyped = palette().state.rows.size();
    for (int i = 0; i < 4; ++i)
        step(BeamEvent::Backspace);
    std::size_t const rowsErased = palette().state.rows.size();
    bool const typing = rowsBefore > 0 && rowsTyped == 0 && rowsErased == rowsBefore;

    // Typed into the now empty query, the sign switches the scope and is not kept as text.
    step(BeamEvent::Text, U'@');
    bool const scoped = palette().activeScope == Scope::Blocks && palette().state.query.empty();
    std::vector<CommandPalette::BeamRow> const& blockRows = palette().state.rows;
    std::size_t const blocks = blockRows.size();
    // The count is tested first, so front and back are never called on an empty list. The newest
    // command leads, with a cross for its failure, and the unfinished prompt adds no row.
    bool const blocksListed = blocks == 30 && blockRows.front().label == "$ false"
        && blockRows.front().detail == "\u2717" && blockRows.back().label == "$ echo 0";

    FindFacts const find = checkFind(pane);

    // The live document is set aside so it can be put back once the settings checks are done.
    std::string const kept = Preferences::liveDocument();
    Preferences::configure("", Preferences::ParseMode::ApplyReadable);
    SettingsFacts const settings = checkSettingsRows(call.err);
    std::string const settingsHome = fmt::format("/tmp/halcyrune-smoke-beam-settings-{}", getpid());
    // Must come before the first write, so that the palette's changes land in a directory named
    // after this process.
    setenv("XDG_CONFIG_HOME", settingsHome.c_str(), 1);
    Preferences::configure("", Preferences::ParseMode::ApplyReadable);
    WriteFacts const writes = checkWrites(call.out);
    bool const shaper = checkShaper(call.out);
    unsetenv("XDG_CONFIG_HOME");
    Preferences::configure(kept, Preferences::ParseMode::ApplyReadable);
    // The palette's writes were this run's only: nothing of them stays behind.
    std::error_code ignored;
    // Passing an error code keeps a failed removal from throwing.
    std::filesystem::remove_all(settingsHome, ignored);

    // The palette has stayed open in the block scope since the sign was typed. One cancel returns
    // to the commands, the next closes it, and the block jump needs it closed because it opens it
    // with a toggle.
    step(BeamEvent::Cancel);
    bool const leavesScope = palette().state.open && palette().activeScope == Scope::Commands;
    step(BeamEvent::Cancel);
    bool const closes = !palette().state.open;

    BlockJump const jump = checkBlockJump(*terminal, pane);

    bool const passed = opened && drawn.height > 0 && drawn.body > 0 && drawn.composited && *cpuGpu != "0" && typing
        && scoped && blocksListed && find.listed && find.miss && find.badPattern && find.dedup && find.jumped
        && settings.listed && settings.oracle && settings.controls && settings.hidden && writes.wrote
        && writes.applied && writes.back && writes.braille && shaper && leavesScope && closes && jump.jumped;
    // Printed for a pass and a failure alike; a missing terminal or a GPU renderer that cannot
    // start returns before this point.
    std::fprintf(call.out,
        "smoke-beam: opened=%d drew=%dx%d@%d,%d body=%d canvasInk=%zu/%zu composited=%d(in=%d out=%d) CPU==GPU=%s "
        "rows=%zu->%zu->%zu scoped=%d blocks=%zu listed=%d find=%zu(listed=%d miss=%d badpattern=%d wrapped=%zu/dedup=%d "
        "jumped=%d) settings=%zu(t=%zu/o=%zu/n=%zu listed=%d oracle=%d controls=%d hidden=%d wrote=%d applied=%d "
        "back=%d braille=%d shaper=%d) leaves-scope=%d closes=%d jumped=%d(row=%d at=%d offset=%d/%d) -- %s\n",
        int(opened), drawn.height, drawn.width, drawn.top, drawn.left, drawn.body, drawn.ink, drawn.cells,
        int(drawn.composited), int(drawn.inside), int(drawn.outside), cpuGpu->c_str(), rowsBefore, rowsTyped,
        rowsErased, int(scoped), blocks, int(blocksListed), find.found, int(find.listed), int(find.miss),
        int(find.badPattern), find.wrapped, int(find.dedup), int(find.jumped), settings.rows, settings.toggles,
        settings.options, settings.numbers, int(settings.listed), int(settings.oracle), int(settings.controls),
        int(settings.hidden), int(writes.wrote), int(writes.applied), int(writes.back), int(writes.braille),
        int(shaper), int(leavesScope), int(closes), int(jump.jumped), jump.row, jump.at, jump.offset,
        jump.scrollback, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace BeamCheck

int runSmokeBeam(ModeCall const& call)
{
    return BeamCheck::runBeam(call);
}

} // namespace Halcyrune::App
