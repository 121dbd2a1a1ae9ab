// The command palette's lists and actions on the test pane: what the lists hold with and without a
// terminal, and what running a row does to the pane, the themes and config.toml.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "linux/App.h"
#include "linux/Palette.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "runtime/KeyBindings.h"
#include "runtime/TerminalSession.h"
#include "screen/RowViews.h"
#include "selection/SearchRequest.h"
#include "text/RowMeta.h"

namespace Halcyrune::Linux {
namespace {

using CommandPalette::BeamAction;
using CommandPalette::BeamEvent;
using CommandPalette::ControlKind;
using CommandPalette::PaletteCommand;
using CommandPalette::Scope;

// Builds the action that choosing a row sends. An id alone is enough for a block, a search hit or
// a flag; rows with options pass optionIndex, and number settings pass number while the index
// stays -1, which names no option.
BeamAction run(std::string id, std::int32_t optionIndex = -1, double number = 0)
{
    BeamAction action;
    action.kind = BeamAction::Kind::Run;
    action.id = std::move(id);
    action.optionIndex = optionIndex;
    action.number = number;
    return action;
}

// Returns a pointer into the given vector, so it holds only while that list is neither refilled
// nor changed. A missing id gives nullptr, and callers assert on that before they dereference.
PaletteCommand const* commandWithId(std::vector<PaletteCommand> const& commands, std::string_view id)
{
    for (PaletteCommand const& command : commands)
        if (command.id == id)
            return &command;
    return nullptr;
}

// Feeds the palette one event per byte, as typing would. The cast to unsigned char keeps a byte
// above 0x7F from turning negative where char is signed.
void type(std::string_view text)
{
    for (char c : text)
        app().palette.apply(BeamEvent::Text, static_cast<unsigned char>(c));
}

// The test pane with a started terminal of 40 rows, and config.toml in a directory of the test's own.
class Palette : public ::testing::Test {
protected:
    // Sets XDG_CONFIG_HOME before the preferences are configured and the pane is prepared, so that
    // later lookups of the config directory lead to the test's own. The empty document comes with
    // it: the lists test expects unset values such as a font size of 12 pt.
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so this must be a writable array and not a
        // pointer to a literal.
        char directory[] = "/tmp/halcyrune-palette-XXXXXX";
        ASSERT_NE(mkdtemp(directory), nullptr);
        configHome = directory;
        setenv("XDG_CONFIG_HOME", directory, 1);
        Preferences::configure("", Preferences::ParseMode::WholeDocument);
        prepareTestPane();
        pane = activePane();
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(pane->session, nullptr);
        // The tests' row arithmetic rests on these 40 rows: 64 lines leave 24 in history, 240
        // leave 200.
        pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 40, .scrollLanes = true});
        // Borrowed from the session, as the pane is from the application; the fixture frees
        // neither.
        terminal = pane->session->paneLink().view().terminal;
        ASSERT_NE(terminal, nullptr);
    }
    void TearDown() override
    {
        // Single quotes suffice because neither the template nor the characters mkdtemp fills in
        // contain one.
        std::string const command = "rm -rf '" + configHome + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Reads the file anew on each call, so an expectation sees what the last action wrote. While
    // no file exists the stream inserts nothing and the result is an empty string.
    std::string configFile() const
    {
        std::ifstream in(configHome + "/halcyrune/config.toml");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string configHome;
    LinuxPane* pane = nullptr;
    Terminal* terminal = nullptr;
};

// Fills the lists with a null terminal, then drives the palette by events and reads its state. The
// expected ids come from the action catalog in its own order, so a reordered catalog passes, but a
// changed number of actions also needs the count and the index 20 below adjusted.
TEST_F(Palette, ListsFilledWithoutATerminal)
{
    fillBeamScopes(nullptr);
    CommandPalette::BeamSession& palette = app().palette;
    std::vector<PaletteCommand> const& commands = palette.commandsByScope[Scope::Commands];
    std::vector<std::string> expected;
    for (Input::NamedAction const& action : Input::namedActionCatalog())
        if (action.name != "new_window" && action.name != "toggle_beam")
            expected.push_back(std::string(action.name));
    expected.push_back("beam.theme");
    // The window's zoom follows; the host's sessions only over a remote pane.
    expected.push_back("zoom_pane");
    std::vector<std::string> ids;
    for (PaletteCommand const& command : commands)
        ids.push_back(command.id);
    EXPECT_EQ(ids, expected);
    // 20 catalog actions, the theme row and the zoom row make 22, which puts the theme at index
    // 20. This asserts instead of expecting because the next lines index the list.
    ASSERT_EQ(ids.size(), 22u);
    EXPECT_EQ(commands[20].label, "Change Theme");
    EXPECT_EQ(commands[20].control, ControlKind::Choice);
    EXPECT_EQ(commands.back().label, "Zoom Pane");
    EXPECT_TRUE(palette.commandsByScope[Scope::Blocks].empty());

    // Without a terminal only "#" chooses a list.
    palette.apply(BeamEvent::Toggle);
    // An unusable prefix stays in the query as plain text. The backspace at the end empties the
    // query again, so the next prefix is once more its first character.
    for (std::string_view prefix : {":", "@", "/"}) {
        type(prefix);
        EXPECT_EQ(palette.activeScope, Scope::Commands) << prefix;
        EXPECT_EQ(palette.state.query, prefix);
        palette.apply(BeamEvent::Backspace);
    }
    type("#");
    EXPECT_EQ(palette.activeScope, Scope::Settings);

    // A setting's label loses its underscores; its keyword keeps them and finds it.
    std::vector<PaletteCommand> const& settings = palette.commandsByScope[Scope::Settings];
    PaletteCommand const* const opacity = commandWithId(settings, "beam.setting.appearance.background_opacity");
    ASSERT_NE(opacity, nullptr);
    // The dot between section and key becomes a spaced middle dot, and the underscore a space.
    EXPECT_EQ(opacity->label, "appearance \u00B7 background opacity");
    EXPECT_EQ(opacity->control, ControlKind::Number);
    EXPECT_EQ(opacity->valueText, "1");
    type("background_opacity");
    ASSERT_FALSE(palette.state.rows.empty());
    EXPECT_EQ(palette.state.rows[0].id, "beam.setting.appearance.background_opacity");
    // The query with an underscore matches the keyword and not the label, so the row has no label
    // characters to highlight.
    EXPECT_TRUE(palette.state.rows[0].matched.empty());
    palette.apply(BeamEvent::Toggle);

    // Each kind of setting gets its control, and the number editor its range.
    PaletteCommand const* const size = commandWithId(settings, "beam.setting.font.size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->valueText, "12 pt");
    EXPECT_EQ(palette.numbers.at("beam.setting.font.size").step, 0.25);
    EXPECT_EQ(palette.numbers.at("beam.setting.mouse.wheel_speed").step, 1); // derived from 0.1..10
    // Walks the whole list, so a new setting is covered too: its id must lead back to a
    // descriptor, whose kind decides the control. A Term is a choice, Integer and Double are
    // numbers, and other kinds are plain rows.
    for (PaletteCommand const& command : settings) {
        Preferences::WriteDescriptor const* const descriptor = beamSettingDescriptorFor(command.id);
        ASSERT_NE(descriptor, nullptr) << command.id;
        bool const choice = descriptor->kind == Preferences::ValueKind::Term;
        bool const number = descriptor->kind == Preferences::ValueKind::Integer
                         || descriptor->kind == Preferences::ValueKind::Double;
        EXPECT_EQ(command.control, choice ? ControlKind::Choice : number ? ControlKind::Number : ControlKind::Plain)
            << command.id;
        // Compares both ways: a choice without an option set fails, and so does an option set on
        // another kind of row.
        EXPECT_EQ(choice, palette.optionSets.count(command.id) == 1) << command.id;
    }

    // The lookup needs the prefix and a full key: a bare section, an empty key and a key without
    // the prefix give null.
    EXPECT_EQ(beamSettingDescriptorFor("beam.setting.font"), nullptr);
    EXPECT_EQ(beamSettingDescriptorFor("beam.setting."), nullptr);
    EXPECT_EQ(beamSettingDescriptorFor("font.size"), nullptr);
    Preferences::WriteDescriptor const* const found = beamSettingDescriptorFor("beam.setting.font.size");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, Preferences::Key::FontSize);
}

TEST_F(Palette, BlocksAndSearchHitsOfTheActivePane)
{
    std::string lines;
    for (int k = 0; k < 60; ++k)
        lines += "line " + std::to_string(k) + "\r\n";
    // Rows 0 to 59 hold the numbered lines, 60 the spaces, 61 "make" and 62 "ls"; the cursor waits
    // on 63.
    pane->session->feedBytes(lines + "   \r\nmake\r\nls\r\n");
    // 64 lines on 40 rows: 24 in history; the row space counts from the oldest.
    std::int32_t const history = terminal->scrollbackCount;
    ASSERT_EQ(history, 24);
    std::int32_t const makeRow = 61;
    // The marks are set by hand, as the fed text carries none. They are bits, so a failed
    // command's row has both.
    Screen::addRowMark(terminal, makeRow, RowMark::commandRow | RowMark::commandFailed);
    Screen::addRowMark(terminal, makeRow + 1, RowMark::commandRow);

    fillBeamScopes(terminal);
    std::vector<PaletteCommand> const& blocks = app().palette.commandsByScope[Scope::Blocks];
    ASSERT_EQ(blocks.size(), 2u);
    // Blocks list the newest first, so "ls" on row 62 precedes "make" on row 61. Failure shows as
    // a cross in the category, which is otherwise empty.
    EXPECT_EQ(blocks[0].label, "ls");
    EXPECT_EQ(blocks[0].category, "");
    EXPECT_EQ(blocks[1].id, "beam.block." + std::to_string(makeRow));
    EXPECT_EQ(blocks[1].label, "make");
    EXPECT_EQ(blocks[1].category, "\u2717");

    // Spaces are found on the row of spaces, which lists under its number.
    Search::Request request;
    // The numbered lines have single spaces, so two in a row match just row 60, and its three
    // spaces still make one hit.
    request.text = "  ";
    request.caseRule = 1;
    request.labelLimit = 200;
    pane->session->searchScrollbackAndWait(request);
    std::vector<PaletteCommand> const hits = beamFindCommands(pane);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].label, "Row " + std::to_string(makeRow - 1));
    // Listing the hits also records their positions by id and the pane they belong to; running a
    // hit depends on those records.
    EXPECT_EQ(app().paletteFindTargets.count(hits[0].id), 1u);
    EXPECT_EQ(app().paletteFindPane->pane, pane);

    // Running the hit puts its row a third of the way down the view.
    runBeamAction(run(hits[0].id));
    // Here 24 + 13 - 60 is -23, clamped to 0: row 60 already lies among the last 40 rows, 24 to
    // 63.
    EXPECT_EQ(pane->viewOffset, std::clamp(history + 40 / 3 - (makeRow - 1), 0, history));
    pane->viewOffset = 0;
    runBeamAction(run("beam.find.999.0")); // a stale id finds no position
    EXPECT_EQ(pane->viewOffset, 0);
}

TEST_F(Palette, ActionsScrollThemeAndWriteSettings)
{
    std::string lines;
    // 239 line ends put the cursor on a 240th row, so 200 rows are in history.
    for (int k = 0; k < 239; ++k)
        lines += "line " + std::to_string(k) + "\r\n";
    pane->session->feedBytes(lines);
    ASSERT_EQ(terminal->scrollbackCount, 200);
    ASSERT_EQ(terminal->rows, 40);
    runBeamAction(run("beam.block.120"));
    // An offset of 90 makes row 110 the top of the view, with the block 10 rows below it. For row
    // 239 the same sum is -29, which becomes 0, the bottom.
    EXPECT_EQ(pane->viewOffset, 200 + 10 - 120);
    runBeamAction(run("beam.block.239"));
    EXPECT_EQ(pane->viewOffset, 0);

    // Option 35 past 35 built-in themes is the first custom theme; one past the last does nothing.
    ASSERT_EQ(Themes::builtInCount(), 35);
    Themes::Theme custom = *Themes::builtInGet(0);
    custom.name = "Mine";
    custom.background = {1, 2, 3, 255};
    // Earlier custom themes would shift the index, so they go before this one is registered.
    Themes::clearCustom();
    int const index = Themes::registerCustom(custom);
    ASSERT_EQ(index, 35);
    runBeamAction(run("beam.theme", 35));
    EXPECT_EQ(app().themeIndex, 35);
    // The terminal's colour channels are wider than the theme's 8 bits; the shift takes the high
    // byte.
    EXPECT_EQ(terminal->palette.defaultBackground.red >> 8, 1);
    runBeamAction(run("beam.theme", 36));
    runBeamAction(run("beam.theme", -1));
    // Option 2 would be a valid theme, so here it is the unknown id that must be refused.
    runBeamAction(run("beam.themes", 2));
    EXPECT_EQ(app().themeIndex, 35);

    // An integer confirmed at 12.5 is written as 13; a flag flips; a choice writes its word.
    runBeamAction(run("beam.setting.mouse.wheel_lines", -1, 12.5));
    // One action must change both the file and the values in memory, so both are checked.
    EXPECT_NE(configFile().find("[mouse]\nwheel_lines = 13\n"), std::string::npos) << configFile();
    EXPECT_EQ(Preferences::values().mouseWheelLines, 13);
    runBeamAction(run("beam.setting.cursor.blink"));
    // The flag starts out true; a run inverts the current value, so the second run restores it.
    EXPECT_NE(configFile().find("blink = false"), std::string::npos) << configFile();
    runBeamAction(run("beam.setting.cursor.blink"));
    EXPECT_NE(configFile().find("blink = true"), std::string::npos) << configFile();
    runBeamAction(run("beam.setting.cursor.shape", 99));
    // An option index beyond the choices leaves the file without the key.
    EXPECT_EQ(configFile().find("shape"), std::string::npos);
    runBeamAction(run("beam.setting.cursor.shape", 1));
    EXPECT_NE(configFile().find("shape = \""), std::string::npos) << configFile();
}

} // namespace
} // namespace Halcyrune::Linux
