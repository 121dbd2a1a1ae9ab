/*
 * Checks the parser's transition function against a table written out by hand. The table is a list
 * of rows, each giving a byte range in one state, the state that follows and the number of the
 * action to run. One test walks through the states and all 256 byte values, looks up the expected
 * pair in the rows and compares it with the unpacked result of Parser::transition. The other two
 * cover state numbers outside the table and the handler array that action numbers index. No
 * terminal is involved, so handlers are never run here.
 */
#include <gtest/gtest.h>

#include "vt/Parser.h"

#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::VT;
using S = Parser::State;

namespace {

// One row of the transition table: bytes first..last in state go to next with action.
struct Row {
    S state;
    // Both bounds are inclusive, so 0x00 to 0xFF covers a whole state and a single byte has first
    // equal to last. They are int like the loop counter they are compared with.
    int first;
    int last;
    S next;
    // The number that actionIndex gives for an action, with 0 meaning that nothing is run.
    int action;
};

// The controls that escape, CSI and designation states execute without leaving the sequence.
void addExecuteRows(std::vector<Row>& rows, S state)
{
    // The last three rows do leave the sequence: 0x18 drops it without an action, 0x1A drops it
    // with action 68, and 0x1B abandons it for a new escape. The range 0x0A to 0x0C makes line
    // feed, vertical tab and form feed act alike.
    rows.insert(rows.end(), {
                                {state, 0x07, 0x07, state, 2},
                                {state, 0x08, 0x08, state, 4},
                                {state, 0x09, 0x09, state, 5},
                                {state, 0x0A, 0x0C, state, 6},
                                {state, 0x0D, 0x0D, state, 7},
                                {state, 0x0E, 0x0E, state, 8},
                                {state, 0x0F, 0x0F, state, 9},
                                {state, 0x18, 0x18, S::Ground, 0},
                                {state, 0x1A, 0x1A, S::Ground, 68},
                                {state, 0x1B, 0x1B, S::Escape, 10},
                            });
}

// The table as written down for the parser, independently of how transition computes it. Bytes a
// state does not list stay in that state with no action.
std::vector<Row> transitionTable()
{
    // The order of rows matters within a state: OSCString first sends every byte to action 44,
    // then the rows for 0x07, 0x18, 0x1A and 0x1B override it. The rows know nothing of the input
    // mode, so 0x9C in OSCString is plain payload here, and ending the string on it in legacy
    // input is not decided by this table. No row leads to VT52Row either: VT52Escape goes back to
    // VT52Ground with action 65 for any byte, so transition alone never enters cursor addressing.
    // Ordinary bytes in PMString and SOSString have no row, which drops them.
    std::vector<Row> rows = {
        {S::Ground, 0x05, 0x05, S::Ground, 3},
        {S::Ground, 0x07, 0x07, S::Ground, 2},
        {S::Ground, 0x08, 0x08, S::Ground, 4},
        {S::Ground, 0x09, 0x09, S::Ground, 5},
        {S::Ground, 0x0A, 0x0C, S::Ground, 6},
        {S::Ground, 0x0D, 0x0D, S::Ground, 7},
        {S::Ground, 0x0E, 0x0E, S::Ground, 8},
        {S::Ground, 0x0F, 0x0F, S::Ground, 9},
        {S::Ground, 0x1A, 0x1A, S::Ground, 68},
        {S::Ground, 0x1B, 0x1B, S::Escape, 10},
        {S::Ground, 0x20, 0x7E, S::Ground, 1},
        {S::Ground, 0x84, 0x84, S::Ground, 11},
        {S::Ground, 0x85, 0x85, S::Ground, 12},
        {S::Ground, 0x88, 0x88, S::Ground, 13},
        {S::Ground, 0x89, 0x89, S::Ground, 14},
        {S::Ground, 0x8A, 0x8A, S::Ground, 15},
        {S::Ground, 0x8D, 0x8D, S::Ground, 16},
        {S::Ground, 0x8E, 0x8E, S::Ground, 21},
        {S::Ground, 0x8F, 0x8F, S::Ground, 22},
        {S::Ground, 0x90, 0x90, S::DCSHeader, 17},
        {S::Ground, 0x94, 0x94, S::Ground, 37},
        {S::Ground, 0x96, 0x96, S::Ground, 23},
        {S::Ground, 0x97, 0x97, S::Ground, 24},
        {S::Ground, 0x98, 0x98, S::SOSString, 66},
        {S::Ground, 0x9A, 0x9A, S::Ground, 25},
        {S::Ground, 0x9B, 0x9B, S::CSISequence, 18},
        {S::Ground, 0x9D, 0x9D, S::OSCString, 19},
        {S::Ground, 0x9E, 0x9E, S::PMString, 66},
        {S::Ground, 0x9F, 0x9F, S::APCString, 20},
        {S::Ground, 0xA0, 0xFF, S::Ground, 1},

        {S::Escape, 0x20, 0x20, S::EscapeSpace, 0},
        {S::Escape, 0x21, 0x22, S::EscapeIgnore, 0},
        {S::Escape, 0x23, 0x23, S::EscapeHash, 0},
        {S::Escape, 0x24, 0x24, S::EscapeIgnore, 0},
        {S::Escape, 0x25, 0x25, S::EscapePercent, 0},
        {S::Escape, 0x26, 0x27, S::EscapeIgnore, 0},
        {S::Escape, 0x28, 0x28, S::Designate, 30},
        {S::Escape, 0x29, 0x29, S::Designate, 31},
        {S::Escape, 0x2A, 0x2A, S::Designate, 32},
        {S::Escape, 0x2B, 0x2B, S::Designate, 33},
        {S::Escape, 0x2C, 0x2C, S::EscapeIgnore, 0},
        {S::Escape, 0x2D, 0x2D, S::Designate, 34},
        {S::Escape, 0x2E, 0x2E, S::Designate, 35},
        {S::Escape, 0x2F, 0x2F, S::Designate, 36},
        {S::Escape, 0x30, 0x4F, S::Ground, 37},
        {S::Escape, 0x50, 0x50, S::DCSHeader, 28},
        {S::Escape, 0x51, 0x57, S::Ground, 37},
        {S::Escape, 0x58, 0x58, S::SOSString, 66},
        {S::Escape, 0x59, 0x5A, S::Ground, 37},
        {S::Escape, 0x5B, 0x5B, S::CSISequence, 26},
        {S::Escape, 0x5C, 0x5C, S::Ground, 37},
        {S::Escape, 0x5D, 0x5D, S::OSCString, 27},
        {S::Escape, 0x5E, 0x5E, S::PMString, 66},
        {S::Escape, 0x5F, 0x5F, S::APCString, 29},
        {S::Escape, 0x60, 0x7E, S::Ground, 37},
        {S::Escape, 0x80, 0xFF, S::Ground, 37},

        {S::EscapeSpace, 0x20, 0x2F, S::EscapeIgnore, 0},
        {S::EscapeSpace, 0x30, 0x7E, S::Ground, 62},
        {S::EscapeSpace, 0x80, 0xFF, S::Ground, 62},
        {S::EscapeIgnore, 0x30, 0x7E, S::Ground, 0},
        {S::EscapeIgnore, 0x80, 0xFF, S::Ground, 0},
        {S::EscapeHash, 0x20, 0x2F, S::EscapeIgnore, 0},
        {S::EscapeHash, 0x30, 0x7E, S::Ground, 59},
        {S::EscapeHash, 0x80, 0xFF, S::Ground, 59},
        {S::Designate, 0x20, 0x2F, S::DesignateIntermediate, 61},
        {S::Designate, 0x30, 0x7E, S::Ground, 60},
        {S::Designate, 0x80, 0xFF, S::Ground, 60},
        {S::DesignateIntermediate, 0x20, 0x2F, S::DesignateIntermediate, 61},
        {S::DesignateIntermediate, 0x30, 0x7E, S::Ground, 60},
        {S::DesignateIntermediate, 0x80, 0xFF, S::Ground, 60},
        {S::EscapePercent, 0x20, 0x2F, S::EscapeIgnore, 0},
        {S::EscapePercent, 0x30, 0x7E, S::Ground, 69},
        {S::EscapePercent, 0x80, 0xFF, S::Ground, 69},

        {S::CSISequence, 0x20, 0x2F, S::CSISequence, 42},
        {S::CSISequence, 0x30, 0x39, S::CSISequence, 39},
        {S::CSISequence, 0x3A, 0x3A, S::CSISequence, 41},
        {S::CSISequence, 0x3B, 0x3B, S::CSISequence, 40},
        {S::CSISequence, 0x3C, 0x3F, S::CSISequence, 38},
        {S::CSISequence, 0x40, 0x7E, S::Ground, 43},
        {S::CSISequence, 0x80, 0xFF, S::Ground, 0},

        {S::OSCString, 0x00, 0xFF, S::OSCString, 44},
        {S::OSCString, 0x07, 0x07, S::Ground, 45},
        {S::OSCString, 0x18, 0x18, S::Ground, 0},
        {S::OSCString, 0x1A, 0x1A, S::Ground, 68},
        {S::OSCString, 0x1B, 0x1B, S::OSCEscape, 0},
        {S::OSCEscape, 0x00, 0xFF, S::Escape, 47},
        {S::OSCEscape, 0x5C, 0x5C, S::Ground, 46},
        {S::OSCEscape, 0x18, 0x18, S::Ground, 0},
        {S::OSCEscape, 0x1A, 0x1A, S::Ground, 68},

        {S::DCSHeader, 0x07, 0x07, S::DCSHeader, 53},
        {S::DCSHeader, 0x18, 0x18, S::Ground, 0},
        {S::DCSHeader, 0x1A, 0x1A, S::Ground, 68},
        {S::DCSHeader, 0x1B, 0x1B, S::DCSEscape, 0},
        {S::DCSHeader, 0x20, 0x2F, S::DCSHeader, 48},
        {S::DCSHeader, 0x3A, 0x3A, S::DCSHeader, 48},
        {S::DCSHeader, 0x3C, 0x3F, S::DCSHeader, 48},
        {S::DCSHeader, 0x30, 0x39, S::DCSHeader, 50},
        {S::DCSHeader, 0x3B, 0x3B, S::DCSHeader, 51},
        {S::DCSHeader, 0x40, 0x7E, S::DCSPayload, 49},
        {S::DCSPayload, 0x00, 0xFF, S::DCSPayload, 52},
        {S::DCSPayload, 0x07, 0x07, S::DCSPayload, 53},
        {S::DCSPayload, 0x18, 0x18, S::Ground, 0},
        {S::DCSPayload, 0x1A, 0x1A, S::Ground, 68},
        {S::DCSPayload, 0x1B, 0x1B, S::DCSEscape, 0},
        {S::DCSEscape, 0x00, 0xFF, S::Escape, 55},
        {S::DCSEscape, 0x5C, 0x5C, S::Ground, 54},
        {S::DCSEscape, 0x18, 0x18, S::Ground, 0},
        {S::DCSEscape, 0x1A, 0x1A, S::Ground, 68},
        {S::DCSEscape, 0x1B, 0x1B, S::DCSPayload, 55},

        {S::APCString, 0x00, 0xFF, S::APCString, 56},
        {S::APCString, 0x07, 0x07, S::APCString, 0},
        {S::APCString, 0x18, 0x18, S::Ground, 0},
        {S::APCString, 0x1A, 0x1A, S::Ground, 68},
        {S::APCString, 0x1B, 0x1B, S::APCEscape, 0},
        {S::APCEscape, 0x00, 0xFF, S::Escape, 58},
        {S::APCEscape, 0x5C, 0x5C, S::Ground, 57},
        {S::APCEscape, 0x18, 0x18, S::Ground, 0},
        {S::APCEscape, 0x1A, 0x1A, S::Ground, 68},

        {S::VT52Row, 0x00, 0xFF, S::VT52Column, 63},
        {S::VT52Column, 0x00, 0xFF, S::VT52Ground, 64},

        {S::PMString, 0x07, 0x07, S::PMString, 53},
        {S::PMString, 0x18, 0x18, S::Ground, 0},
        {S::PMString, 0x1A, 0x1A, S::Ground, 68},
        {S::PMString, 0x1B, 0x1B, S::PMEscape, 0},
        {S::PMEscape, 0x00, 0xFF, S::Escape, 67},
        {S::PMEscape, 0x5C, 0x5C, S::Ground, 0},
        {S::PMEscape, 0x18, 0x18, S::Ground, 0},
        {S::PMEscape, 0x1A, 0x1A, S::Ground, 68},
        {S::SOSString, 0x1B, 0x1B, S::SOSEscape, 0},
        {S::SOSEscape, 0x00, 0xFF, S::SOSString, 0},
        {S::SOSEscape, 0x5C, 0x5C, S::Ground, 0},
        {S::SOSEscape, 0x1B, 0x1B, S::SOSEscape, 0},

        {S::VT52Ground, 0x07, 0x07, S::VT52Ground, 2},
        {S::VT52Ground, 0x08, 0x08, S::VT52Ground, 4},
        {S::VT52Ground, 0x09, 0x09, S::VT52Ground, 5},
        {S::VT52Ground, 0x0A, 0x0C, S::VT52Ground, 6},
        {S::VT52Ground, 0x0D, 0x0D, S::VT52Ground, 7},
        {S::VT52Ground, 0x0E, 0x0E, S::VT52Ground, 8},
        {S::VT52Ground, 0x0F, 0x0F, S::VT52Ground, 9},
        {S::VT52Ground, 0x1B, 0x1B, S::VT52Escape, 10},
        {S::VT52Ground, 0x20, 0x7E, S::VT52Ground, 1},
        {S::VT52Ground, 0x80, 0xFF, S::VT52Ground, 1},
        {S::VT52Escape, 0x00, 0xFF, S::VT52Ground, 65},
    };
    // These eight states share the control rows. Their own rows above start at 0x20 or later and
    // the shared ones end at 0x1B, so appending them last overrides nothing. Ground is left out
    // because its controls differ: it acts on 0x05 and has no row for 0x18.
    for (S state : {S::Escape, S::EscapeSpace, S::EscapeIgnore, S::EscapeHash, S::Designate,
                    S::DesignateIntermediate, S::CSISequence, S::EscapePercent})
        addExecuteRows(rows, state);
    return rows;
}

} // namespace

// Later rows win, so a state's catch-all row comes before its exceptions.
TEST(ParserTransition, EveryStateAndByteFollowsTheTable)
{
    // Built once, before the loops, since it is the same for every state and byte.
    const std::vector<Row> rows = transitionTable();
    for (int state = 0; state < Parser::stateCount; ++state) {
        for (int byte = 0; byte < 256; ++byte) {
            // The starting values stand for a byte without a row: stay in the state and do
            // nothing. For example, 0x00 in Ground matches no row and must give Ground with action
            // 0.
            S expectedNext = static_cast<S>(state);
            int expectedAction = 0;
            // The search must not stop at the first match. For 0x1B in OSCString the wide row
            // gives OSCString with action 44, and the later row then replaces it with OSCEscape
            // and action 0. Stopping early would expect the wrong pair for every such exception.
            for (const Row& row : rows) {
                if (static_cast<int>(row.state) == state && byte >= row.first && byte <= row.last) {
                    expectedNext = row.next;
                    expectedAction = row.action;
                }
            }
            // The next state and the action come back packed into one 64-bit step, which nextState
            // and actionOf take apart. Both halves are checked, as either could be wrong alone.
            const std::uint64_t step = Parser::transition(static_cast<S>(state), static_cast<std::uint8_t>(byte));
            // The message gives state and byte in decimal, so a failure at byte 27 concerns 0x1B
            // in the table above.
            EXPECT_EQ(Parser::nextState(step), expectedNext) << "state " << state << " byte " << byte;
            // actionOf yields an action value rather than a number, so actionIndex converts it
            // before it is compared with the row.
            EXPECT_EQ(actionIndex(Parser::actionOf(step)), expectedAction) << "state " << state << " byte " << byte;
        }
    }
}

TEST(ParserTransition, StatesBeyondTheTableFallBackToGround)
{
    // 24 is the first number after the valid states, 1000 lies far outside and -1 checks the
    // negative side. A bounds test that looked only at the upper end of a signed value would miss
    // the last one.
    for (int state : {24, 25, 1000, -1}) {
        const std::uint64_t step = Parser::transition(static_cast<S>(state), 'A');
        EXPECT_EQ(Parser::nextState(step), S::Ground);
        // In Ground itself an A runs action 1, so noop shows that an unknown state is reset
        // without treating the byte as text.
        EXPECT_EQ(Parser::actionOf(step), ParserAction::noop);
    }
}

TEST(ParserTransition, ActionTableSharesTheDuplicateEntries)
{
    // Actions 40 and 41 are the semicolon and the colon of a CSI, 45 and 46 the bell and the ESC
    // backslash that end an OSC. Each pair keeps two numbers in the transition table but runs one
    // handler, so a change to that handler affects both.
    EXPECT_EQ(actionHandlers[40], actionHandlers[41]);
    EXPECT_EQ(actionHandlers[45], actionHandlers[46]);
    // A null entry would be called as a function as soon as a byte selected it, so the array may
    // have no gaps, not even for actions that do nothing.
    for (const Action action : actionHandlers)
        EXPECT_NE(action, nullptr);
}
