#pragma once

#include "screen/Hooks.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Halcyrune::Testing {

// Records the calls the screen operations make into the components above them, and answers
// whether rich-text blocks exist. Installed for the lifetime of the fixture.
struct HookRecorder {
    static inline std::vector<std::string> calls;
    static inline bool richTextBlocks = false;

    HookRecorder()
    {
        calls.clear();
        richTextBlocks = false;
        Screen::Hooks hooks;
        hooks.clearImagePlacementsInRows = [](Terminal&, int top, int bottom) {
            calls.push_back("clearImages " + std::to_string(top) + " " + std::to_string(bottom));
        };
        hooks.scrollImagePlacementsUp = [](Terminal&, int n) { calls.push_back("imagesUp " + std::to_string(n)); };
        hooks.hasRichTextBlocks = [](const Terminal&) { return richTextBlocks; };
        hooks.noteRichTextRowsShifted = [](Terminal&, int top, int bottom, int delta) {
            calls.push_back("richTextShifted " + std::to_string(top) + " " + std::to_string(bottom) + " "
                            + std::to_string(delta));
        };
        hooks.scrollRichTextBlocksIntoHistory = [](Terminal&, int n) {
            calls.push_back("richTextIntoHistory " + std::to_string(n));
        };
        hooks.removeRichTextOverlays = [](Terminal& terminal) {
            calls.push_back("removeOverlays " + std::to_string(terminal.activeScreenIndex));
        };
        hooks.dropPendingMeasurements = [](Terminal&) { calls.push_back("dropMeasurements"); };
        hooks.notifyMousePointerShape = [](Terminal& terminal) {
            calls.push_back("pointerShape " + std::to_string(terminal.activeScreenIndex));
        };
        Screen::installHooks(hooks);
    }
    ~HookRecorder() { Screen::installHooks({}); }
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;
};

class TerminalTest : public ::testing::Test {
protected:
    HookRecorder hooks;
    Terminal terminal;

    Screen::State& state() { return *terminal.activeScreen; }
};

} // namespace Halcyrune::Testing
