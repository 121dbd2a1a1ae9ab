#pragma once

#include "screen/Model.h"
#include "text/ByteBuffer.h"
#include "text/Cell.h"
#include "text/CellGrid.h"
#include "text/FallibleString.h"
#include "text/FallibleVector.h"
#include "text/GraphemeBreak.h"
#include "text/LegacyEncodings.h"
#include "text/UTF8.h"
#include "vt/Clients.h"
#include "vt/KeyboardModes.h"
#include "vt/Parameters.h"
#include "vt/SequenceGate.h"
#include "vt/ParserState.h"
#include "vt/Services.h"
#include "vt/Sgr.h"
#include "vt/SoftFont.h"
#include "vt/TermPalette.h"
#include "vt/TmuxClient.h"
#include "vt/Triggers.h"
#include "vt/UserDefinedKeys.h"
#include "vt/WindowOperations.h"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace Halcyrune {

class TaskQueue;

namespace Triggers {
struct Engine;
}

// fresh builds an 80 x 24 terminal with its string buffer and grid; keepBuffers builds one without
// either, for a caller that moves kept ones in.
enum class TerminalInitialization : std::uint8_t {
    fresh = 0,
    keepBuffers = 1,
};

// The whole state of one terminal: its screen model, and around it the parser's, the print path's and
// the reports' state; each concern keeps its members together in a section below.
struct Terminal : Screen::Model {
    // The undo record of the last printed character (CCH).
    struct GraphicCancellation {
        std::uint8_t valid = 0;
        std::uint8_t armed = 0;
        std::int32_t singleShift = 0; // the single shift pending before the character
    };

    Terminal() : Terminal(TerminalInitialization::fresh) {}
    explicit Terminal(TerminalInitialization initialization);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    static constexpr int replyQueueCapacity = 256;
    static constexpr int initialStringCapacity = 256;

    std::uint8_t tektronixMode = 0;

    // Character sets -------------------------------------------------------------------------------
    std::int32_t singleShift = 0; // 0 none, 2 after SS2, 3 after SS3
    std::int32_t charsets[4] = {}; // G0..G3 designations (VT::Charset numbers)
    std::int32_t glSet = 0;
    std::int32_t grSet = 0;        // 0: nothing invoked into GR
    std::int32_t charsetTarget = 0;      // the designation being parsed: its slot,
    std::uint8_t charsetIs96 = 0;        // its 96-character form,
    std::uint8_t charsetIntermediate = 0; // and the last intermediate seen
    std::unique_ptr<VT::SoftFont> softFont; // created by the first DECDLD
    // Per set 0-15, the code points of the GL bytes 0x20-0x7E for the run fast paths; a state of 0 not
    // built, 1 usable, 2 not usable. Built for the ambiguous width held in the key.
    std::uint16_t glTranslationTables[16][95] = {};
    std::uint8_t glTranslationState[16] = {};
    std::uint8_t glTranslationWidthKey = 0;

    // Margin bell ----------------------------------------------------------------------------------
    std::int32_t marginBellColumn = initialColumns - 10;
    std::uint8_t marginBellArmed = 1;

    std::int32_t lastTriggerRow = -1;

    // Parser ---------------------------------------------------------------------------------------
    VT::Parser::State parserState = VT::Parser::State::Ground;
    std::int32_t csiPrefix = 0;       // '<' '=' '>' '?', 127 when the sequence is invalid
    std::int32_t csiIntermediate = 0; // 0x20-0x2F, 0 none
    VT::Parameters csiParameters;
    VT::Parameters dcsParameters; // each saturating at 65535
    std::uint8_t dcsIntermediate = 0; // 127 when the DCS is invalid
    std::uint8_t dcsFinal = 0;
    std::uint8_t dcsHeaderDone = 0;
    std::uint8_t dcsToSixelBuffer = 0;
    std::uint8_t dcsPayloadOverflow = 0;
    std::uint16_t sixelStartRow = 0; // the cursor when the sixel header ended
    std::uint16_t sixelStartColumn = 0;
    std::uint8_t emulation = 0; // VT::Emulation; 3-7 the legacy parser
    std::uint8_t legacyParserState = 0;
    std::uint8_t legacyRowByte = 0;

    // What REP repeats: 0 nothing, 1 a character, 2 a control byte, 3 an escape sequence.
    std::uint8_t lastGraphicKind = 0;
    std::int32_t lastGraphicUnit = 1;
    std::uint32_t lastGraphicCharacter[3] = {}; // raw, resolved, second code point
    std::uint8_t lastControlByte = 0;
    std::uint8_t lastEscapeIntermediate = 0;

    // The cell printed last, which a following combining code point may extend (the lead cell of a
    // wide or sized character), and its open cluster.
    std::uint8_t lastCellKnown = 0;
    std::int32_t lastCellRow = 0;
    std::int32_t lastCellColumn = 0;
    std::uint8_t lastCellScreen = 0;
    std::uint32_t lastCodePoint = 0;
    Unicode::GraphemeState graphemeState;
    std::int32_t lastCursor[2] = {}; // column, row right after that print
    std::uint8_t lastPendingWrap = 0;
    std::uint32_t clusterCodePoints[16] = {}; // base first
    std::int32_t clusterLength = 0;

    // Control strings ------------------------------------------------------------------------------
    char* stringBuffer = nullptr; // OSC text, or DCS text that is not sixel data
    std::int32_t stringLength = 0;
    std::int32_t stringCapacity = 0;
    char* apcBuffer = nullptr;
    std::int32_t apcLength = 0;
    std::int32_t apcCapacity = 0;
    std::uint8_t apcOverflow = 0;
    char* sixelPayload = nullptr;
    std::int32_t sixelPayloadLength = 0;
    std::int32_t sixelPayloadCapacity = 0;
    std::uint8_t sixelPayloadOverflow = 0;
    FallibleString answerbackText;

    // Input decoding -------------------------------------------------------------------------------
    Unicode::UTF8Decoder utf8Decoder;
    std::uint8_t invalidUTF8Policy = 0; // 0 U+FFFD, 1 drop, 2 the byte as Latin-1
    std::uint8_t pendingLeadByte = 0;
    Unicode::EncDecoder inputDecoder;
    std::uint8_t utf8Mode = 0; // 1 while the bytes being parsed are UTF-8

    std::unique_ptr<GraphicCancellation> graphicCancellation;

    // Modes (1 = set) ------------------------------------------------------------------------------
    std::uint8_t autowrapMode = 1;        // DECAWM
    std::uint8_t originMode = 0;          // DECOM
    std::uint8_t leftRightMarginMode = 0; // DECLRMM
    std::uint8_t rightToLeftMode = 0;     // DECRLM
    std::uint8_t reverseVideoMode = 0;    // DECSCNM
    std::uint8_t eraseColorMode = 0;      // DECECM
    std::uint8_t eraseMode = 0;           // ERM
    std::uint8_t insertMode = 0;          // IRM
    std::uint8_t newLineMode = 0;         // LNM
    std::uint8_t marginBell = 0;          // private mode 44
    std::uint8_t statusLineActive = 0;
    std::uint8_t autoPrintMode = 0;
    std::uint8_t reflowOnResize = 1;
    std::uint8_t reversedImplicitMovement = 0; // SIMD 1
    std::int32_t lineHome = 0;                 // SLH, 0-based
    std::int32_t lineLimit = 0;                // SLL, 1-based, 0 unset
    std::int32_t stringStartColumn = 0;        // where the string QUAD positions begins
    std::uint8_t attributeChangeExtent = 0;    // DECSACE: 2 rectangle, else stream
    std::uint8_t protectionKinds = 0;          // bit 0 DECSCA used, bit 1 SPA/EPA/DAQ used
    std::uint16_t normalTextColors[2] = {defaultColor, defaultColor}; // DECAC; above 15 unset
    std::uint8_t announceAmbiguousWidth = 0;
    std::uint8_t sendReceive = 1;
    std::uint8_t autoRepeat = 1;
    std::uint8_t cursorVisible = 1;
    std::uint8_t showScrollbar = 1;
    std::uint8_t columnMode132 = 0;
    std::uint8_t vt52Mode = 0;
    std::uint8_t vt52GraphicsMode = 0;
    std::uint8_t keypadApplicationMode = 0;
    std::uint8_t logging = 0;
    std::uint8_t alternateTextColorUnderline = 1;
    std::uint8_t snapOnKey = 1;
    std::uint8_t fastScroll = 1;
    std::uint8_t numLockModifiers = 1;
    std::uint8_t metaSendsEscape = 1;
    std::uint8_t keepSelection = 1;
    std::uint8_t alternateScreenAllowed = 1;
    std::uint8_t privateColorRegisters = 1;
    std::uint8_t mode77096 = 1;
    std::uint8_t synchronizedOutput = 0;
    std::uint8_t autoResize = 0;
    std::uint8_t windowFocused = 1;
    std::uint8_t operatingLevel = 'A'; // DECSCL 65
    std::uint8_t checksumFlags = 22;
    std::uint8_t cursorStyle = 1;
    std::uint8_t configuredCursorShape = 0;
    std::uint8_t configuredCursorBlinks = 0;
    std::uint32_t syncEndCount = 0;
    std::uint32_t cursorHideCount = 0;
    std::uint8_t passwordDetect = 0;
    std::uint8_t reverseWrap = 0;         // private mode 45
    std::uint8_t extendedReverseWrap = 0; // private mode 1045
    std::uint8_t sgrReplacing = 0;        // GRCM reset: every SGR starts from a reset pen

    // Hilite mouse tracking (private mode 1001): the application's answer to a press ---------------
    std::uint8_t mouseHilite = 0;
    std::uint8_t hiliteStarted = 0;
    std::uint8_t hiliteAwaiting = 0;
    std::int32_t hiliteRegion[4] = {}; // start column, start row, first row, last row
    Ticks hiliteDeadline = 0;          // when waiting for the answer stops

    // Host-writable status line -------------------------------------------------------------------
    std::uint8_t statusDisplayType = 0; // DECSSDT: 0 none, 1 indicator, 2 host-writable
    std::unique_ptr<Cell[]> statusRow;  // created on first use; statusRowCells points at it
    std::int32_t statusColumn = 0;      // cursor column inside the status row

    // An aligned-tab string being collected takes the printed characters: they are printed into a
    // one-row scratch terminal, and after each the row is rebuilt from its saved copy with the
    // string placed against the stop.
    std::uint8_t alignedTabPending = 0;
    std::uint8_t alignedTabFailed = 0; // the string outgrew the scratch row: characters are dropped
    std::int32_t alignedTabRow = 0;
    std::int32_t alignedTabStop = 0;   // the stop column the HT reached
    FallibleVector<Cell> alignedSavedRow;
    std::unique_ptr<Terminal> alignedScratch; // created by the first aligned string

    // Shell integration: a semantic role that ends with the line.
    std::uint8_t roleEndsAtLineEnd = 0;
    std::uint8_t commandInputActive = 0;

    // Sixel colour registers (RGB bytes); the first 16 hold the VT340 palette.
    std::uint8_t sixelColorRegisters[256][3] = {};


    // Highlights that output triggers marked --------------------------------------------------------
    VT::TriggerHighlightRing triggerHighlights;

    // Pen colours and the SGR stack ----------------------------------------------------------------
    std::uint16_t alternateTextColors[2] = {defaultColor, defaultColor}; // DECAC item 2; reported only
    std::unique_ptr<VT::AttributeColorTable> attributeColorTable;          // DECATC; created on first use
    VT::SGRStackSlot sgrStack[VT::sgrStackSlots] = {};
    std::uint16_t sgrStackDepth = 0; // pushes not yet popped; only the first slots hold data

    // Tab stops ------------------------------------------------------------------------------------
    std::bitset<1024> tabStops;
    std::bitset<1024> verticalTabStops;
    // Per column, 1024 entries once an aligned stop was set, else empty: the VT::TabAlignment of the
    // column's stop and, for a stop centred on a character, that character.
    FallibleVector<std::uint8_t> tabAlignments;
    FallibleVector<std::uint32_t> tabAlignCharacters;


    // Output log and printer ----------------------------------------------------------------------
    std::FILE* logStream = nullptr; // owned; receives the host's bytes while logging is on
    std::uint8_t logAlways = 0;
    std::FILE* printSink = nullptr; // owned; the media-copy printer


    Triggers::Engine* triggerEngine = nullptr; // owned


    // Media ----------------------------------------------------------------------------------------
    std::int64_t imageByteBudget = 268435456;
    std::int32_t richTextStorageLimit = 1048576;

    // More modes (1 = set; "inverted" bytes hold the opposite of their mode) ------------------------
    std::uint8_t keyboardLocked = 0;        // KAM
    std::uint8_t applicationCursorKeys = 0; // DECCKM
    std::uint8_t smoothScroll = 0;          // DECSCLM
    std::uint8_t cursorBlink = 0;           // 12
    std::uint8_t printFormFeed = 0;         // DECPFF
    std::uint8_t printExtentScreen = 0;     // DECPEX
    std::uint8_t fontShifting = 0;          // 35
    std::uint8_t nationalReplacement = 0;   // DECNRCM of the main display
    std::uint8_t statusNationalReplacement = 0; // DECNRCM while the status line is addressed
    std::uint8_t allow80To132 = 0;          // 40: DECCOLM acts only while set
    std::uint8_t moreFix = 0;               // 41
    std::uint8_t graphicExpandedPrint = 0;  // DECGEPM
    std::uint8_t horizontalCursorCoupling = 0; // DECHCCM
    std::uint8_t verticalCouplingOff = 0;   // DECVCCM, inverted
    std::uint8_t pageCouplingOff = 0;       // DECPCCM, inverted
    std::uint8_t backarrowSendsBackspace = 0; // DECBKM
    std::uint8_t keyboardUsage = 0;         // DECKBUM
    std::uint8_t sixelDisplayMode = 0;      // DECSDM
    std::uint8_t keyPositionMode = 0;       // DECKPM
    std::uint8_t clearOnColumnChange = 1;   // DECNCSM, inverted
    std::uint8_t rightToLeftCopy = 0;       // DECRLCM
    std::uint8_t displayIdleEnabled = 0;    // DECCRTSM
    std::uint8_t focusReporting = 0;        // 1004
    std::uint8_t alternateScroll = 0;       // 1007
    std::uint8_t snapOnOutput = 0;          // 1010
    std::uint8_t metaSetsEighthBit = 0;     // 1034
    std::uint8_t deleteSendsDEL = 0;        // 1037
    std::uint8_t altSendsEscape = 0;        // 1039
    std::uint8_t selectToClipboard = 0;     // 1041
    std::uint8_t bellIsUrgent = 0;          // 1042
    std::uint8_t popOnBell = 0;             // 1043
    std::uint8_t keepClipboard = 0;         // 1044
    std::uint8_t functionKeyMode = 0;       // 1050-1053, 1060, 1061: 1 termcap .. 6 VT220, 0 none
    std::uint8_t readlineButton1 = 0;       // 2001
    std::uint8_t readlineButton2 = 0;       // 2002
    std::uint8_t readlineButton3 = 0;       // 2003
    std::uint8_t bracketedPaste = 0;        // 2004
    std::uint8_t readlineQuoting = 0;       // 2005
    std::uint8_t readlineNewlinePaste = 0;  // 2006
    std::uint8_t graphemeClustering = 0;    // 2027
    std::uint8_t paletteUpdateReports = 0;  // 2031
    std::uint8_t clipboardPasteEvents = 0;  // 5522
    std::uint8_t mode7400 = 0;              // 1 set, 2 reset, 0 never touched
    std::uint8_t fullscreenContentMode = 0; // 7402: edge to edge
    FullscreenContentDisplay fullscreenContentDisplay; // the last OSC 7402 record
    std::uint8_t sixelCursorRight = 0;      // 8452
    std::uint8_t allowMouseOps = 1;         // programs may switch pointer tracking on
    std::uint8_t allowPasteControls = 1;    // programs may switch the paste modes on

    // XTSAVE slots: mode numbers (0 empty) and whether each was set.
    static constexpr int savedModeSlots = 32;
    std::uint16_t savedModeNumbers[savedModeSlots] = {};
    std::uint8_t savedModeStates[savedModeSlots] = {};

    // Synchronized output and the display-idle clock.
    Ticks syncHoldStart = 0; // when the first frame was withheld; 0 not yet
    std::uint8_t displayIdleArmed = 0;
    std::uint8_t displayIdle = 0;
    Ticks lastActivity = 0;

    // Key reporting --------------------------------------------------------------------------------
    std::uint8_t modifierKeyOptions[8] = {0, 2, 2, 0, 0, 0, 0, 0}; // XTMODKEYS; 255 disabled
    std::uint8_t keyFormatOptions[8] = {};                          // XTFMTKEYS
    std::uint16_t kittyKeyboardFlags[2] = {};                       // per screen
    std::uint16_t kittyKeyboardStack[2][VT::kittyKeyboardStackDepth] = {};
    std::uint8_t kittyKeyboardDepth[2] = {};
    std::uint8_t modifierFunctionTwoKeys = 0x30; // DECSMKR: bit k - 1 for modifier key k
    std::uint8_t modifierFunctionThreeKeys = 0;

    // Pointer reporting ----------------------------------------------------------------------------
    std::uint8_t mouseX10 = 0;         // 9
    std::uint8_t mouseNormal = 0;      // 1000
    std::uint8_t mouseButtonEvent = 0; // 1002
    std::uint8_t mouseAnyEvent = 0;    // 1003
    std::uint8_t mouseUTF8 = 0;        // 1005
    std::uint8_t mouseSGR = 0;         // 1006
    std::uint8_t mouseURXVT = 0;       // 1015
    std::uint8_t mouseSGRPixels = 0;   // 1016
    std::uint8_t mode7403 = 0;         // every motion, in offset pixels
    // The DEC locator.
    std::uint8_t locatorEnabled = 0;
    std::uint8_t locatorOneShot = 0;
    std::uint8_t locatorCellUnits = 0;
    std::uint8_t locatorReportPress = 0;
    std::uint8_t locatorReportRelease = 0;
    std::uint16_t locatorRow = 0; // 1-based, 0 while no position was given
    std::uint16_t locatorColumn = 0;
    std::uint8_t locatorButtons = 0;
    std::uint16_t locatorFilter[4] = {}; // top, left, bottom, right
    std::uint8_t locatorFilterArmed = 0;

    // Replies to the host: the inline queue is always older than the overflow ---------------------
    char replyQueue[replyQueueCapacity] = {};
    std::int32_t replyQueueLength = 0;
    ByteBuffer replyOverflow;               // at most 4 MiB
    std::uint8_t repliesAnsweredElsewhere = 0; // another party answers: replies are dropped here
    std::uint8_t eightBitControls = 0;      // S8C1T: replies in their C1 form
    std::uint8_t oscTerminatedByBell = 0;   // the OSC being answered ended with BEL

    // Clients and capabilities ---------------------------------------------------------------------
    GatedClient<WindowClient> windowClient;
    ClientBinding<ClipboardClient> clipboardClient;
    ClientBinding<EffectRoute> effectRoute;
    ClientBinding<TerminalClock> terminalClock;
    ClientBinding<ShellClient> shellClient;
    GatedClient<DragDrop::Client> dragDropClient;
    ClientBinding<OSCFallbackClient> oscFallbackClient;
    ClientBinding<FileReadClient> fileReadClient;
    ClientBinding<TextMeasureClient> textMeasureClient;
    ClientBinding<TriggerClient> triggerClient;
    ClientBinding<ClearNotifier> clearNotifier; // may be absent
    ClientBinding<CapabilityPolicy> capabilityPolicy; // null: the built-in decisions
    std::uint8_t capabilityOrigin = 0;                // CapabilityOrigin

    // Bell and password prompt ---------------------------------------------------------------------
    std::uint8_t bellSeen = 0;    // read and cleared by the runtime after each drain pass
    std::uint8_t bellPending = 0; // a bell the user has not seen yet
    std::int32_t bellCount = 0;   // advanced whenever bellPending becomes set
    std::uint8_t passwordPromptActive = 0;    // as last reported to the window
    std::uint8_t passwordPromptAnnounced = 0; // mode 7401: the program says so itself

    // Device and status reports --------------------------------------------------------------------
    std::uint8_t inBandResizeReports = 0;          // mode 2048
    std::uint8_t userPreferredSupplemental = 0;    // 1 DEC Supplemental, 0 ISO Latin-1 (DECAUPSS)
    std::int32_t lastAnnouncedAmbiguousWidth = 0;  // 0: the first check always announces
    std::uint8_t userDefinedKeysLocked = 0;        // DECUDK locked the key table
    std::unique_ptr<VT::UserDefinedKeys> userDefinedKeys; // null until a program defines keys
    PaletteRGB liveDefaultBackground = {0x1010, 0x1010, 0x1414}; // decides the colour-scheme report

    // Window operations and titles -----------------------------------------------------------------
    VT::WindowFacts windowFacts; // the published pixel geometry among them
    VT::Titles titles;

    // What the configuration lets programs do --------------------------------------------------------
    VT::SequenceGate sequenceGate;
    VT::OperationPermissions permissions;
    VT::ClipboardPolicy clipboardPolicy;

    // Generations the runtime and the pane summaries poll ------------------------------------------
    std::uint64_t processedGeneration = 0;
    std::int32_t decodeGeneration = 0; // stamps decode jobs; a change marks theirs stale
    std::uint32_t paletteGeneration = 0;
    std::uint32_t activityGeneration = 0;
    std::uint32_t statusGeneration = 0;

    // Services and byte pipeline hooks ------------------------------------------------------------
    // The work components above the core do for this terminal: the table the screen model's hooks
    // point at, always a VT::Services (set through VT::useServices).
    const VT::Services& services() const { return static_cast<const VT::Services&>(*hooks); }
    Protocol::Tmux::TmuxClient tmuxClient;
    std::int32_t tmuxTargetPane = -1;
    Terminal* tmuxTargetTerminal = nullptr;
    TaskQueue* sixelDecodeQueue = nullptr;
};

} // namespace Halcyrune
