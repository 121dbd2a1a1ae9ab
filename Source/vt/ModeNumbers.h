#pragma once

#include <cstdint>

namespace Halcyrune::VT {

// The DEC private modes (CSI ? Pm h / l, DECRQM CSI ? Ps $ p) by their numbers. Mode numbers
// reach 77096, past 16 bits.
enum class PrivateMode : std::uint32_t {
    DECCKM = 1,    // application cursor keys
    DECANM = 2,    // ANSI (set) or VT52 (reset)
    DECCOLM = 3,   // 132 columns
    DECSCLM = 4,   // smooth scroll
    DECSCNM = 5,   // reverse video
    DECOM = 6,     // origin
    DECAWM = 7,    // autowrap
    DECARM = 8,    // auto repeat
    X10Mouse = 9,
    ShowToolbar = 10,
    CursorBlink = 12,
    ConfiguredCursorBlink = 13,
    CursorBlinkXOR = 14,
    DECPFF = 18,   // print form feed
    DECPEX = 19,   // print extent
    DECTCEM = 25,  // cursor visible
    ShowScrollbar = 30,
    DECRLM = 34,   // right-to-left cursor
    FontShifting = 35,
    DECHEM = 36,   // national replacement, inverted
    DECTEK = 38,   // Tektronix mode
    Allow80To132 = 40,
    MoreFix = 41,
    DECNRCM = 42,  // national replacement characters
    DECGEPM = 43,  // graphic expanded print
    MarginBell = 44,
    ReverseWrap = 45,
    Logging = 46,
    AlternateScreen = 47,
    DECHCCM = 60,  // horizontal cursor coupling
    DECVCCM = 61,  // vertical cursor coupling
    DECPCCM = 64,  // page cursor coupling
    DECNKM = 66,   // application keypad
    DECBKM = 67,   // backarrow sends backspace
    DECKBUM = 68,  // keyboard usage
    DECLRMM = 69,  // left and right margins
    DECXRLM = 73,  // transmit rate limiting
    DECSDM = 80,   // sixel display
    DECKPM = 81,   // key position
    DECNCSM = 95,  // no clearing on a column change
    DECRLCM = 96,  // right-to-left copy
    DECCRTSM = 97, // display idle
    DECARSM = 101, // auto resize
    DECATCUM = 102, // alternate text colour underline
    DECECM = 117,  // erase colour
    NormalMouse = 1000,
    HiliteMouse = 1001,
    ButtonEventMouse = 1002,
    AnyEventMouse = 1003,
    FocusEvents = 1004,
    UTF8Mouse = 1005,
    SGRMouse = 1006,
    AlternateScroll = 1007,
    SnapOnOutput = 1010,
    SnapOnKey = 1011,
    FastScroll = 1014,
    URXVTMouse = 1015,
    SGRPixelMouse = 1016,
    UTF8Input = 1020,
    AmbiguousWide = 1021,
    Mode1022 = 1022,
    Mode1023 = 1023,
    MetaSetsEighthBit = 1034,
    NumLockModifiers = 1035,
    MetaSendsEscape = 1036,
    DeleteSendsDEL = 1037,
    AltSendsEscape = 1039,
    KeepSelection = 1040,
    SelectToClipboard = 1041,
    BellIsUrgent = 1042,
    PopOnBell = 1043,
    KeepClipboard = 1044,
    ExtendedReverseWrap = 1045,
    AlternateScreenAllowed = 1046,
    AlternateScreenCleared = 1047,
    SaveCursor = 1048,
    AlternateScreenSavedCursor = 1049,
    TermcapFunctionKeys = 1050,
    SunFunctionKeys = 1051,
    HPFunctionKeys = 1052,
    SCOFunctionKeys = 1053,
    LegacyKeyboard = 1060,
    VT220Keyboard = 1061,
    PrivateColorRegisters = 1070,
    ReadlineButton1 = 2001,
    ReadlineButton2 = 2002,
    ReadlineButton3 = 2003,
    BracketedPaste = 2004,
    ReadlineQuoting = 2005,
    ReadlineNewlinePaste = 2006,
    SynchronizedOutput = 2026,
    GraphemeClustering = 2027,
    PaletteUpdateReports = 2031,
    InBandResize = 2048,
    ClipboardPasteEvents = 5522,
    Mode7400 = 7400,
    PasswordPrompt = 7401,
    FullscreenContent = 7402,
    RelativePointer = 7403,
    AmbiguousWidthReports = 7700,
    ReflowOnResize = 7723,
    SixelCursorRight = 8452,
    Mode77096 = 77096,
};

// The ANSI modes (CSI Pm h / l, DECRQM CSI Ps $ p) by their numbers.
enum class ANSIMode : std::uint32_t {
    GATM = 1,  // guarded area transfer
    KAM = 2,   // keyboard action (locked)
    CRM = 3,   // control representation
    IRM = 4,   // insert
    SRTM = 5,  // status report transfer
    ERM = 6,   // erasure
    VEM = 7,   // line editing
    HEM = 10,  // character editing
    PUM = 11,  // positioning unit
    SRM = 12,  // send/receive (local echo off)
    FEAM = 13, // format effector action
    FETM = 14, // format effector transfer
    MATM = 15, // multiple area transfer
    TTM = 16,  // transfer termination
    SATM = 17, // selected area transfer
    TSM = 18,  // tabulation stop
    EBM = 19,  // editing boundary
    LNM = 20,  // line feed / new line
    GRCM = 21, // graphic rendition combination
};

constexpr std::uint32_t modeNumber(PrivateMode mode) { return static_cast<std::uint32_t>(mode); }
constexpr std::uint32_t modeNumber(ANSIMode mode) { return static_cast<std::uint32_t>(mode); }

} // namespace Halcyrune::VT
