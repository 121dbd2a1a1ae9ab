#pragma once

#include "platform/OwnedFile.h"
#include "screen/Model.h"
#include "screen/RectangularAreas.h"
#include "text/ByteBuffer.h"
#include "text/Cell.h"
#include "text/CellGrid.h"
#include "text/FallibleString.h"
#include "text/FallibleVector.h"
#include "text/GraphemeBreak.h"
#include "text/LegacyEncodings.h"
#include "text/UTF8.h"
#include "vt/ClipboardState.h"
#include "vt/Clients.h"
#include "vt/CursorStyle.h"
#include "vt/FontRequestQueue.h"
#include "vt/ImageRecords.h"
#include "vt/KittyGraphicsRecords.h"
#include "vt/KeyboardModes.h"
#include "vt/Parameters.h"
#include "vt/SequenceGate.h"
#include "vt/ShellIntegrationState.h"
#include "vt/ParserState.h"
#include "vt/Services.h"
#include "vt/Sgr.h"
#include "vt/SoftFont.h"
#include "vt/ColorStack.h"
#include "vt/TermPalette.h"
#include "vt/TmuxClient.h"
#include "vt/Triggers.h"
#include "vt/UserDefinedKeys.h"
#include "vt/UserVariables.h"
#include "vt/WindowOperations.h"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace Halcyrune {

class TaskQueue;

namespace Triggers {
struct Engine;
// Frees an engine. The runtime, where the engine's type is complete, makes each engine together with
// the function that frees it; an owner without one frees nothing.
struct EngineRelease {
    void (*free)(Engine* engine) = nullptr;
    void operator()(Engine* engine) const
    {
        if (free)
            free(engine);
    }
};
using EngineOwner = std::unique_ptr<Engine, EngineRelease>;
} // namespace Triggers

namespace Tek {
struct State;
// Frees the Tektronix state. Its owner (media) makes the state with the function that frees it, as
// the trigger engine above; the state is large and only terminals that enter the mode get one.
struct StateRelease {
    void (*free)(State* state) = nullptr;
    void operator()(State* state) const
    {
        if (free)
            free(state);
    }
};
using StateOwner = std::unique_ptr<State, StateRelease>;
} // namespace Tek

namespace DragDrop {
struct Session;
}

namespace RichText {
struct TerminalRecord;
}

namespace VT {
struct SampleBank;
struct PendingSound;
class WaitingDecodes;
// Frees a record whose type only a component above the terminal core knows; that component makes each
// record together with the function that frees it.
template <class Record>
struct ReleasedBy {
    void (*free)(Record* record) = nullptr;
    void operator()(Record* record) const
    {
        if (free)
            free(record);
    }
};
template <class Record>
using OwnedBy = std::unique_ptr<Record, ReleasedBy<Record>>;
} // namespace VT

namespace VT {
// The set DECAUPSS names as the user's preferred supplemental set.
enum class SupplementalSet : std::uint8_t {
    isoLatin1,
    decSupplemental,
};

// What the status line shows (DECSSDT).
enum class StatusDisplay : std::uint8_t { none = 0, indicator = 1, hostWritable = 2 };
} // namespace VT

// fresh builds an 80 x 24 terminal with its string buffer and grid; keepBuffers builds one without
// either, for a caller that moves kept ones in.
enum class TerminalInitialization : std::uint8_t {
    fresh = 0,
    keepBuffers = 1,
};

// The whole state of one terminal: its screen model, and around it the parser's, the print path's and
// the reports' state; each concern keeps its members together in a section below.
// What REP repeats.
enum class RepeatKind : std::uint8_t { nothing, character, control, escape };

// What REP repeats: a character, a control byte or an escape sequence. The terminal holds the
// current record; the undo record of CCH keeps the one from before the last character.
struct RepeatRecord {
    RepeatKind lastGraphicKind = RepeatKind::nothing;
    std::int32_t lastGraphicUnit = 1;
    std::uint32_t lastGraphicCharacter[3] = {}; // raw, resolved, second code point
    // A kind-1 record made by a cluster of two or more code points repeats the whole cluster: its
    // code points (the base's resolved form in lastGraphicCharacter[1]).
    std::uint32_t lastGraphicCluster[16] = {};
    std::uint8_t lastGraphicClusterLength = 0;
    std::uint8_t lastControlByte = 0;
    std::uint8_t lastEscapeIntermediate = 0;
};

// The cell printed last, which a following combining code point may extend (the lead cell of a
// wide or sized character), and its open cluster. Held by the terminal and, as before the last
// character, by the undo record of CCH.
struct LastCellRecord {
    bool lastCellKnown = false;
    std::int32_t lastCellRow = 0;
    std::int32_t lastCellColumn = 0;
    std::uint8_t lastCellScreen = 0;
    std::uint32_t lastCodePoint = 0;
    Unicode::GraphemeState graphemeState;
    std::int32_t lastCursor[2] = {}; // column, row right after that print
    bool lastPendingWrap = false;
    std::uint32_t clusterCodePoints[16] = {}; // base first
    std::int32_t clusterLength = 0;
};

struct Terminal : Screen::Model, RepeatRecord, LastCellRecord {
    // The undo record of the last printed character (CCH): the state before it and every change
    // it made, in order.
    struct GraphicCancellation {
        enum class OperationKind : std::uint8_t {
            cells = 0,      // cells of one row were about to change
            scrollUp = 1,   // the scroll region scrolled up by one line
        };
        struct Operation {
            OperationKind kind = OperationKind::cells;
            bool statusRow = false;
            std::int32_t row = 0;         // scrollUp: the top margin
            std::int32_t firstColumn = 0;
            std::int32_t count = 0;       // saved cells (scrollUp: the top row's)
            std::int32_t bottom = 0;      // scrollUp: the bottom margin
            std::int32_t cellIndex = 0;
            std::int32_t metaIndex = 0;   // scrollUp: one word per row from top to bottom
            bool historyAdded = false;
            bool evictedSaved = false;    // the history was full and its oldest line is kept
            std::int32_t evictedLength = 0;
            std::int32_t evictedCellIndex = 0;
            LineAttribute evictedAttribute = LineAttribute::single;
            std::uint8_t evictedMark = 0;
            std::uint8_t evictedFlags = 0; // bit 0 wrapped, bit 1 needs shaping
            std::uint64_t historyFront = 0;
            std::uint8_t historyContinuity = 0;
        };
        static constexpr std::uint64_t cellLimit = 4202496;
        static constexpr std::uint64_t rowMetaLimit = 1052676;
        static constexpr std::uint64_t operationLimit = 4104;

        bool valid = false;
        bool armed = false;
        std::uint8_t screen = 0;
        bool statusLine = false;
        bool pendingWrap = false;
        std::int32_t rows = 0;
        std::int32_t columns = 0;
        std::int32_t cursorColumn = 0; // statusColumn when statusLine is set
        std::int32_t cursorRow = 0;
        std::int32_t singleShift = 0; // the single shift pending before the character
        std::int32_t triggerRow = -1;
        bool alignedTabFlag = false;
        bool alignedTabCharacter = false; // the character went into an aligned-tab string
        LastCellRecord lastCell;
        RepeatRecord repeatRecord;
        FallibleVector<Cell> cells;
        FallibleVector<RowMeta> rowMeta;
        FallibleVector<Operation> operations;
    };

    Terminal() : Terminal(TerminalInitialization::fresh) {}
    explicit Terminal(TerminalInitialization initialization);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    // The REP and last-cell records whole, as CCH saves and restores them.
    RepeatRecord& repeatRecord() { return *this; }
    const RepeatRecord& repeatRecord() const { return *this; }
    LastCellRecord& lastCellRecord() { return *this; }
    const LastCellRecord& lastCellRecord() const { return *this; }
    Terminal& operator=(const Terminal&) = delete;

    static constexpr int replyQueueCapacity = 256;
    static constexpr int initialStringCapacity = 256;

    bool tektronixMode = false; // bytes go to the Tektronix emulation instead of the parser
    Tek::StateOwner tek;        // made by the first entry into Tektronix mode

    // Character sets -------------------------------------------------------------------------------
    std::int32_t singleShift = 0; // 0 none, 2 after SS2, 3 after SS3
    std::int32_t charsets[4] = {}; // G0..G3 designations (VT::Charset numbers)
    std::int32_t glSet = 0;
    std::int32_t grSet = 0;        // 0: nothing invoked into GR
    std::int32_t charsetTarget = 0;      // the designation being parsed: its slot,
    bool charsetIs96 = false;            // its 96-character form,
    std::uint8_t charsetIntermediate = 0; // and the last intermediate seen
    std::unique_ptr<VT::SoftFont> softFont; // created by the first DECDLD
    // Per set 0-15, the code points of the GL bytes 0x20-0x7E for the run fast paths; a state of 0 not
    // built, 1 usable, 2 not usable. Built for the ambiguous width held in the key.
    std::uint16_t glTranslationTables[16][95] = {};
    std::uint8_t glTranslationState[16] = {};
    std::uint8_t glTranslationWidthKey = 0;

    // Margin bell ----------------------------------------------------------------------------------
    std::int32_t marginBellColumn = initialColumns - 10;
    bool marginBellArmed = true;

    std::int32_t lastTriggerRow = -1;

    // Parser ---------------------------------------------------------------------------------------
    struct Parser {
        VT::Parser::State parserState = VT::Parser::State::Ground;
        std::int32_t csiPrefix = 0;       // '<' '=' '>' '?', 127 when the sequence is invalid
        std::int32_t csiIntermediate = 0; // 0x20-0x2F, 0 none
        VT::Parameters csiParameters;
        VT::Parameters dcsParameters; // each saturating at 65535
        std::uint8_t dcsIntermediate = 0; // 127 when the DCS is invalid
        std::uint8_t dcsFinal = 0;
        bool dcsHeaderDone = false;
        bool dcsToSixelBuffer = false;
        bool dcsToSampleUpload = false; // the text goes to the sample upload's hook as it arrives
        bool dcsPayloadOverflow = false;
        std::uint16_t sixelStartRow = 0; // the cursor when the sixel header ended
        std::uint16_t sixelStartColumn = 0;
        VT::Emulation emulation = VT::Emulation::vt;
        std::uint8_t legacyParserState = 0;
        std::uint8_t legacyRowByte = 0;
    };
    Parser parser;

    // Control strings ------------------------------------------------------------------------------
    struct ControlStrings {
        char* stringBuffer = nullptr; // OSC text, or DCS text that is not sixel data
        std::int32_t stringLength = 0;
        std::int32_t stringCapacity = 0;
        ByteBuffer apcBuffer; // the APC text, NUL-terminated; no block until the first byte
        bool apcOverflow = false;
        char* sixelPayload = nullptr;
        std::int32_t sixelPayloadLength = 0;
        std::int32_t sixelPayloadCapacity = 0;
        bool sixelPayloadOverflow = false;
    };
    ControlStrings strings;
    FallibleString answerbackText;

    // Input decoding -------------------------------------------------------------------------------
    Unicode::UTF8Decoder utf8Decoder;
    Unicode::InvalidUTF8Policy invalidUTF8Policy = Unicode::InvalidUTF8Policy::Replacement;
    std::uint8_t pendingLeadByte = 0;
    Unicode::EncDecoder inputDecoder;
    bool utf8Mode = false;     // 1 while the bytes being parsed are UTF-8

    std::unique_ptr<GraphicCancellation> graphicCancellation;

    // Modes (true = set) ---------------------------------------------------------------------------
    bool autowrapMode = true;             // DECAWM
    bool rightToLeftMode = false;         // DECRLM
    bool insertMode = false;              // IRM
    bool newLineMode = false;             // LNM
    bool marginBell = false;              // private mode 44
    bool autoPrintMode = false;
    bool reflowOnResize = true;
    bool reversedImplicitMovement = false;     // SIMD 1
    std::int32_t lineLimit = 0;                // SLL, 1-based, 0 unset
    std::int32_t stringStartColumn = 0;        // where the string QUAD positions begins
    Screen::AttributeExtent attributeChangeExtent = Screen::AttributeExtent::stream; // DECSACE
    std::uint16_t normalTextColors[2] = {defaultColor, defaultColor}; // DECAC; above 15 unset
    bool announceAmbiguousWidth = false;
    bool sendReceive = true;
    bool autoRepeat = true;
    bool cursorVisible = true;
    bool showScrollbar = true;
    bool columnMode132 = false;
    bool vt52Mode = false;
    bool vt52GraphicsMode = false;
    bool keypadApplicationMode = false;
    bool logging = false;
    bool alternateTextColorUnderline = true;
    bool snapOnKey = true;
    bool fastScroll = true;
    bool numLockModifiers = true;
    bool metaSendsEscape = true;
    bool keepSelection = true;
    bool alternateScreenAllowed = true;
    bool privateColorRegisters = true;
    bool mode77096 = true;
    bool synchronizedOutput = false;
    bool autoResize = false;
    bool windowFocused = true;
    std::uint8_t operatingLevel = 'A'; // DECSCL 65
    std::uint8_t checksumFlags = 22;
    std::uint8_t cursorStyle = 0; // DECSCUSR 1-6; 0 draws the configured cursor

    // Font changes asked for by OSC 50, 7770 and 7777 that wait for the window; the face of the last
    // OSC 50 change accepted (at most 256 bytes); set whenever a request is admitted.
    OSC::FontRequestQueue fontRequests;
    FallibleString oscFontName;
    bool fontRequestsPending = false;
    VT::CursorShape configuredCursorShape = VT::CursorShape::Block;
    bool configuredCursorBlinks = false;
    std::int32_t cursorBlinkDelay = 0;  // ticks a moved cursor stays solid before it blinks; 0: 40
    std::int32_t cursorBlinkPeriod = 0; // milliseconds of one whole blink cycle; 0: one second
    std::uint8_t configuredCursorMotion = 0;            // how the drawn cursor travels: 0 off, 1 short, 2 long, 3 always
    std::int32_t configuredCursorMotionDuration = 110; // milliseconds of one cursor travel
    std::uint32_t cursorMovedAt = 0;    // the tick (60 a second) the cursor last moved at
    std::uint32_t syncEndCount = 0;
    std::uint32_t cursorHideCount = 0;
    bool passwordDetect = false;
    bool reverseWrap = false;             // private mode 45
    bool extendedReverseWrap = false;     // private mode 1045
    bool sgrReplacing = false;            // GRCM reset: every SGR starts from a reset pen

    // Host-writable status line -------------------------------------------------------------------
    VT::StatusDisplay statusDisplayType = VT::StatusDisplay::none;
    std::unique_ptr<Cell[]> statusRow; // created on first use; statusRowCells points at it
    std::int32_t statusColumn = 0;      // cursor column inside the status row

    // An aligned-tab string being collected takes the printed characters: they are printed into a
    // one-row scratch terminal, and after each the row is rebuilt from its saved copy with the
    // string placed against the stop.
    bool alignedTabPending = false;
    bool alignedTabFailed = false;     // the string outgrew the scratch row: characters are dropped
    std::int32_t alignedTabRow = 0;
    std::int32_t alignedTabStop = 0;   // the stop column the HT reached
    FallibleVector<Cell> alignedSavedRow;
    std::unique_ptr<Terminal> alignedScratch; // created by the first aligned string

    // Shell integration ----------------------------------------------------------------------------
    // The prompt start not yet followed by an output start is the screen model's promptMarkRow.
    static constexpr int finishedCommandRing = 8;
    std::int32_t lastExitStatus = -1; // of the last finished command, -1 unknown
    std::uint32_t finishedCommandCount = 0;
    std::int32_t finishedExitStatus[finishedCommandRing] = {};
    std::uint32_t commandOutputStarts = 0;
    std::uint32_t finishedCommandOrdinal[finishedCommandRing] = {}; // commandOutputStarts at the end
    bool commandStartValid = false;
    Ticks commandStartTicks = 0;
    std::int32_t finishedCommandTicks[finishedCommandRing] = {}; // durations, -1 unknown
    bool commandInputActive = false;
    bool roleEndsAtLineEnd = false; // the semantic role lasts to the end of the line
    std::unique_ptr<OSC::ShellCommandFrame[]> shellCommandStack; // made by the first prompt start
    std::uint8_t shellCommandDepth = 0;
    bool promptSeen = false; // the shell reports its prompts
    FallibleString commandLine;
    std::uint32_t commandLineGeneration = 0;

    // Working directory, host and document location --------------------------------------------------
    bool directoryChanged = false; // read and cleared by the runtime
    FallibleString remoteHost;
    FallibleString paneDirectory;     // the reported directory, else the sampled one
    FallibleString reportedDirectory;
    FallibleString reportedHost;      // empty for this machine
    std::int32_t reportedDirectoryOwner = 0; // foreground process the runtime stamped, 0 none
    std::int32_t reportedHostOwner = 0;
    FallibleString sampledDirectory;
    FallibleString currentFileURL;

    // Program statuses and context records ---------------------------------------------------------
    OSC::ContextState contexts;
    OSC::ProgramStatusStore programStatuses;

    // Notifications, progress and attention ------------------------------------------------------
    std::uint8_t progressState = 0; // as last published
    std::uint8_t progressValue = 0;
    std::uint32_t progressGeneration = 0;
    std::int32_t progressHint = -1;    // as the program set it, -1 not set
    std::int32_t progressPercent = -1;
    bool notificationAttention = false; // a notification the user has not seen yet
    FallibleString attentionTitle;
    FallibleString attentionBody;
    OSC::KittyNotificationAssembler kittyNotifications;

    // Tab status, tab colour and badge --------------------------------------------------------------
    bool tabStatusSet = false;
    std::uint8_t tabStatusColor[3] = {}; // red, green, blue
    char tabStatusText[48] = {};         // valid UTF-8 without controls
    std::uint8_t tabStatusTextLength = 0;
    bool tabColorSet = false;
    std::uint8_t tabColor[3] = {};
    FallibleString badgeFormat;

    // User variables a program sets with OSC 1337 SetUserVar; names unique among used slots. A hard
    // reset empties them (the new record starts empty).
    UserVariableSlot userVariables[userVariableSlotCount] = {};

    // Pointer shapes a program asked for, a stack per screen (top last) ----------------------------
    static constexpr int pointerShapeDepth = 16;
    PAL::MousePointerShape primaryPointerShapes[pointerShapeDepth] = {};
    std::uint8_t primaryPointerShapeCount = 0;
    PAL::MousePointerShape alternatePointerShapes[pointerShapeDepth] = {};
    std::uint8_t alternatePointerShapeCount = 0;

    // Text sizing: whether scaled text and proportional runs may be placed (set by whoever builds the
    // terminal, kept by a hard reset).
    bool scaledTextEnabled = true;
    bool proportionalTextEnabled = true;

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
    PAL::OwnedFile logStream; // receives the host's bytes while logging is on
    bool logAlways = false;
    // 5 while the printer controller takes the host's bytes, else 0; printerMatch holds the bytes
    // of a terminator that may be arriving. (They fill the padding before the sink.)
    std::uint8_t printerControllerState = 0;
    std::uint8_t printerMatch[4] = {};
    std::uint8_t printerTransferPending = 0;
    std::FILE* printSink = nullptr; // owned; the media-copy printer


    Triggers::EngineOwner triggerEngine;
    // DECPS sound: the uploaded samples and the requests not yet handed to a player; made on first use.
    VT::OwnedBy<VT::SampleBank> sampleBank;
    VT::OwnedBy<VT::PendingSound> pendingSound;


    // Media ----------------------------------------------------------------------------------------
    std::int64_t imageByteBudget = 268435456;
    // What this store has entered into the process's count of picture bytes (Source/media), so that a
    // store that comes or goes takes back exactly its part.
    std::uint64_t imageBytesCounted = 0;
    // The image store (Source/media): slots and placements; the placement count is the model's
    // imagePlacementCount.
    Image::TerminalImage imageSlots[Image::imageSlotCount] = {};
    Image::TerminalImagePlacement imagePlacements[Image::placementCapacity] = {};
    std::uint32_t imageIdCounter = 0;
    std::uint64_t imageStoreClock = 0;
    std::uint64_t imageFrameClock = 0;
    // Kitty graphics: a transmission in chunks (the first chunk's control and the joined base64 text),
    // and the decode queues of PNG and compressed data, made by the first job of each.
    ByteBuffer graphicsChunk;
    bool graphicsChunking = false;
    Kitty::GraphicsControl graphicsChunkControl;
    std::unique_ptr<TaskQueue> pngDecodeQueue;
    std::unique_ptr<TaskQueue> inflateQueue;
    // The rich-text blocks' byte budget (kept by a hard reset), and the rest of rich text (Source/media):
    // blocks, layouts, published typography and waiting measurements, made on first use.
    std::int32_t richTextStorageLimit = 1048576;
    VT::OwnedBy<RichText::TerminalRecord> richText;

    // More modes (true = set; "inverted" flags hold the opposite of their mode) ----------------------
    bool keyboardLocked = false;            // KAM
    bool applicationCursorKeys = false;     // DECCKM
    bool smoothScroll = false;              // DECSCLM
    bool cursorBlink = false;               // 12
    bool printFormFeed = false;             // DECPFF
    bool printExtentScreen = false;         // DECPEX
    bool fontShifting = false;              // 35
    bool nationalReplacement = false;       // DECNRCM of the main display
    bool statusNationalReplacement = false;     // DECNRCM while the status line is addressed
    bool allow80To132 = false;              // 40: DECCOLM acts only while set
    bool moreFix = false;                   // 41
    bool graphicExpandedPrint = false;      // DECGEPM
    bool horizontalCursorCoupling = false;     // DECHCCM
    bool verticalCouplingOff = false;       // DECVCCM, inverted
    bool pageCouplingOff = false;           // DECPCCM, inverted
    bool backarrowSendsBackspace = false;     // DECBKM
    bool keyboardUsage = false;             // DECKBUM
    bool sixelDisplayMode = false;          // DECSDM
    bool keyPositionMode = false;           // DECKPM
    bool clearOnColumnChange = true;        // DECNCSM, inverted
    bool rightToLeftCopy = false;           // DECRLCM
    bool displayIdleEnabled = false;        // DECCRTSM
    bool focusReporting = false;            // 1004
    bool alternateScroll = false;           // 1007
    bool snapOnOutput = false;              // 1010
    bool metaSetsEighthBit = false;         // 1034
    bool deleteSendsDEL = false;            // 1037
    bool altSendsEscape = false;            // 1039
    bool selectToClipboard = false;         // 1041
    bool bellIsUrgent = false;              // 1042
    bool popOnBell = false;                 // 1043
    bool keepClipboard = false;             // 1044
    std::uint8_t functionKeyMode = 0;       // 1050-1053, 1060, 1061: 1 termcap .. 6 VT220, 0 none
    bool readlineButton1 = false;           // 2001
    bool readlineButton2 = false;           // 2002
    bool readlineButton3 = false;           // 2003
    bool bracketedPaste = false;            // 2004
    bool readlineQuoting = false;           // 2005
    bool readlineNewlinePaste = false;      // 2006
    bool graphemeClustering = false;        // 2027
    bool paletteUpdateReports = false;      // 2031
    bool clipboardPasteEvents = false;      // 5522
    VT::Mode7400State mode7400 = VT::Mode7400State::untouched;
    bool fullscreenContentMode = false;     // 7402: edge to edge
    FullscreenContentDisplay fullscreenContentDisplay; // the last OSC 7402 record
    bool sixelCursorRight = false;          // 8452
    bool allowMouseOps = true;              // programs may switch pointer tracking on
    bool allowPasteControls = true;         // programs may switch the paste modes on

    // XTSAVE slots: mode numbers (0 empty) and whether each was set.
    static constexpr int savedModeSlots = 32;
    std::uint16_t savedModeNumbers[savedModeSlots] = {};
    std::uint8_t savedModeStates[savedModeSlots] = {};

    // Synchronized output and the display-idle clock.
    Ticks syncHoldStart = 0; // when the first frame was withheld; 0 not yet
    bool displayIdleArmed = false;
    bool displayIdle = false;
    Ticks lastActivity = 0;

    // Key reporting --------------------------------------------------------------------------------
    struct KeyReporting {
        std::uint8_t modifierKeyOptions[8] = {0, 2, 2, 0, 0, 0, 0, 0}; // XTMODKEYS; 255 disabled
        std::uint8_t keyFormatOptions[8] = {};                          // XTFMTKEYS
        std::uint16_t kittyKeyboardFlags[2] = {};                       // per screen
        std::uint16_t kittyKeyboardStack[2][VT::kittyKeyboardStackDepth] = {};
        std::uint8_t kittyKeyboardDepth[2] = {};
        std::uint8_t modifierFunctionTwoKeys = 0x30; // DECSMKR: bit k - 1 for modifier key k
        std::uint8_t modifierFunctionThreeKeys = 0;
    };
    KeyReporting keys;

    // Pointer reporting ----------------------------------------------------------------------------
    struct PointerReporting {
        bool mouseX10 = false;             // 9
        bool mouseNormal = false;          // 1000
        bool mouseButtonEvent = false;     // 1002
        bool mouseAnyEvent = false;        // 1003
        bool mouseUTF8 = false;            // 1005
        bool mouseSGR = false;             // 1006
        bool mouseURXVT = false;           // 1015
        bool mouseSGRPixels = false;       // 1016
        bool mode7403 = false;             // every motion, in offset pixels
        // The DEC locator.
        bool locatorEnabled = false;
        bool locatorOneShot = false;
        bool locatorCellUnits = false;
        bool locatorReportPress = false;
        bool locatorReportRelease = false;
        std::uint16_t locatorRow = 0; // 1-based, 0 while no position was given
        std::uint16_t locatorColumn = 0;
        std::uint8_t locatorButtons = 0;
        std::uint16_t locatorFilter[4] = {}; // top, left, bottom, right
        bool locatorFilterArmed = false;
        // Hilite tracking (private mode 1001): the application's answer to a press.
        bool mouseHilite = false;
        bool hiliteStarted = false;
        bool hiliteAwaiting = false;
        std::int32_t hiliteRegion[4] = {}; // start column, start row, first row, last row
        Ticks hiliteDeadline = 0;          // when waiting for the answer stops
    };
    PointerReporting pointer;

    // Replies to the host: the inline queue is always older than the overflow ---------------------
    struct Replies {
        char replyQueue[Terminal::replyQueueCapacity] = {};
        std::int32_t replyQueueLength = 0;
        ByteBuffer replyOverflow;               // at most 4 MiB
        bool repliesAnsweredElsewhere = false;     // another party answers: replies are dropped here
        bool eightBitControls = false;          // S8C1T: replies in their C1 form
        bool oscTerminatedByBell = false;       // the OSC being answered ended with BEL
    };
    Replies replies;

    // Clients and capabilities ---------------------------------------------------------------------
    GatedClient<WindowClient> windowClient;
    ClientBinding<ClipboardClient> clipboardClient;
    ClientBinding<EffectRoute> effectRoute;
    ClientBinding<TerminalClock> terminalClock;
    ClientBinding<ShellClient> shellClient;
    GatedClient<DragDrop::Client> dragDropClient;
    VT::OwnedBy<DragDrop::Session> dragDropSession; // made by the first OSC 72 that passes the gate
    ClientBinding<OSCFallbackClient> oscFallbackClient;
    ClientBinding<FileReadClient> fileReadClient;
    ClientBinding<TextMeasureClient> textMeasureClient;
    ClientBinding<TriggerClient> triggerClient;
    ClientBinding<ClearNotifier> clearNotifier; // may be absent
    ClientBinding<CapabilityPolicy> capabilityPolicy; // null: the built-in decisions
    std::uint8_t capabilityOrigin = 0;                // CapabilityOrigin

    // Bell and password prompt ---------------------------------------------------------------------
    bool bellSeen = false;        // read and cleared by the runtime after each drain pass
    std::uint8_t bellMode = 1;    // as configured: bit 0 audible, bit 1 visual
    bool bellPending = false;     // a bell the user has not seen yet
    std::int32_t bellCount = 0;   // advanced whenever bellPending becomes set
    bool passwordPromptActive = false;        // as last reported to the window
    bool passwordPromptAnnounced = false;     // mode 7401: the program says so itself

    // Device and status reports --------------------------------------------------------------------
    std::unique_ptr<VT::UserDefinedKeys> userDefinedKeys; // null until a program defines keys; holds the lock
    bool inBandResizeReports = false;              // mode 2048
    VT::SupplementalSet userPreferredSupplemental = VT::SupplementalSet::isoLatin1; // DECAUPSS
    std::int32_t lastAnnouncedAmbiguousWidth = 0;  // 0: the first check always announces

    // Colours: the live palette, the one resets return to, the dynamic colours beside them ----------
    TermPalette palette;
    TermPalette basePalette;
    PaletteRGB selectionBackground;
    PaletteRGB selectionForeground;
    PaletteRGB cursorTextColor;
    PaletteRGB pointerForeground;
    PaletteRGB pointerBackground;
    PaletteRGB tektronixForeground;
    PaletteRGB tektronixBackground;
    PaletteRGB tektronixCursor;
    PaletteRGB configuredTektronixForeground;
    PaletteRGB configuredTektronixBackground;
    // Each true while the colour above it is in force.
    bool selectionBackgroundSet = false;
    bool selectionForegroundSet = false;
    bool cursorTextColorSet = false;
    bool pointerForegroundSet = false;
    bool pointerBackgroundSet = false;
    bool tektronixForegroundSet = false;
    bool tektronixBackgroundSet = false;
    bool tektronixCursorSet = false;
    bool tektronixColorsConfigured = false; // written by the runtime from the preferences
    std::unique_ptr<VT::ColorStackSlot[]> colorStack; // the 10 slots, made by the first push
    std::uint16_t colorStackFilledMask = 0;           // bit i: slot i has been written
    std::uint8_t colorStackDepth = 0;                 // unnumbered pushes in force
    std::uint8_t colorStackHighWater = 0;

    // Window operations and titles -----------------------------------------------------------------
    VT::WindowFacts windowFacts; // the published pixel geometry among them
    VT::Titles titles;

    // What a frame shows besides the cells.
    bool rightEdgeGuide = false; // a guide line right of the last column
    bool blankFrame = false;     // the frame is drawn blank

    // What the configuration lets programs do --------------------------------------------------------
    VT::SequenceGate sequenceGate;
    VT::OperationPermissions permissions;
    VT::ClipboardPolicy clipboardPolicy;
    VT::ClipboardState clipboard; // OSC 52 and OSC 5522 between sequences

    // Generations the runtime and the pane summaries poll ------------------------------------------
    std::uint64_t processedGeneration = 0;
    std::int32_t decodeGeneration = 0; // stamps decode jobs; a change marks theirs stale
    std::uint64_t paletteGeneration = 0;
    std::uint32_t activityGeneration = 0;
    std::uint32_t statusGeneration = 0;

    // Services and byte pipeline hooks ------------------------------------------------------------
    // The work components above the core do for this terminal: the table the screen model's hooks
    // point at, always a VT::Services (set through VT::useServices).
    const VT::Services& services() const { return static_cast<const VT::Services&>(*hooks); }
    Protocol::Tmux::TmuxClient tmuxClient;
    std::int32_t tmuxTargetPane = -1;
    Terminal* tmuxTargetTerminal = nullptr;
    std::unique_ptr<TaskQueue> sixelDecodeQueue; // created by the first sixel image
    // The list of the parse running now that takes pictures' decodes, to run them without the model
    // lock (vt/WaitingDecodes.h); null between parses and in parses that take none.
    VT::WaitingDecodes* waitingDecodes = nullptr;

    // Device control strings -----------------------------------------------------------------------
    bool linuxKeyMode = false;           // set by XTSETTCAP naming "linux", cleared by it naming this terminal
    std::int32_t dcsPassthroughDepth = 0; // nesting of tmux pass-through strings, at most 4
};

} // namespace Halcyrune
