#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "linux/Application.h"
#include "linux/CursorSampleKey.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/LinuxFileReadClient.h"
#include "linux/PangoRichText.h"
#include "rendering/FrameRecords.h"
#include "runtime/Compose.h"
#include "runtime/Events.h"
#include "runtime/KeyBindings.h"
#include "runtime/TerminalRuntime.h"
#include "selection/Session.h"

// One pane's record. The toolkit's types by name only: its headers stay with the window's own files.
typedef struct _GtkWidget GtkWidget;

namespace Halcyrune::Runtime {
class TerminalSession;
}

namespace Halcyrune::Linux {

struct PaneDropTarget;

// A weak handle on a pane for callbacks that may run after it is gone: the pane clears `pane` when
// it goes, and the last reference frees the token. An ingest thread takes references too.
struct PaneToken {
    LinuxPane* pane = nullptr;
    std::atomic<std::uint32_t> references = 1;
};

// What a pane last told its terminal and session of its size; device pixels, clamped to 0..65535.
struct PublishedGeometry {
    std::array<std::int32_t, 2> publishedGrid {}; // columns, rows
    bool windowSizePublished = false;
    std::array<std::int32_t, 2> publishedCell {};
    std::array<std::int32_t, 2> publishedGridPixels {};
    std::array<std::int32_t, 2> publishedSurfacePixels {};
    bool geometryPublished = false;
    std::array<std::int32_t, 2> publishedWindowPixels {}; // given with the window size
};

// One pane of the window, or the pane the command-line self-tests drive.
struct LinuxPane final : Runtime::DrainListener {
    LinuxPane();
    ~LinuxPane();
    LinuxPane(LinuxPane const&) = delete;
    LinuxPane& operator=(LinuxPane const&) = delete;

    // The session's event bits wait: the main loop hears of them (any thread).
    void drainWanted() override;

    // Makes `session` the pane's own, holding one reference; the one held before is released.
    void installOwnedSession(Runtime::TerminalSession* session);

    PaneToken* token;
    bool bellUnseen = false;
    // A remote pane's word on its link to the host ("Reconnecting — …"); empty while all is well.
    std::string linkBanner;
    Runtime::TerminalSession* session = nullptr; // not owning: the workspace session owns it
    Runtime::TerminalSession* ownedSession = nullptr; // one counted reference, released with the pane
    std::int32_t viewOffset = 0;
    std::int32_t columns = 80;
    std::int32_t rows = 24;
    std::int32_t promptJumpRow = -1;
    Selection::Session selection;
    // The program the pane was launched with, as given; empty for a login shell.
    std::string program;
    // The child has ended and the pane stays until a key closes it (PaneExit.cpp); the polls wait for
    // the child's exit status.
    bool heldAfterExit = false;
    std::int32_t exitStatusPolls = 0;
    PublishedGeometry publishedGeometry; // written only by publishPanePixelGeometry
    // The pane's rich-text measurer and painter, and the frame its rich-text layer was last captured into
    // (RichTextCapture.h); the frame goes first.
    PangoRichText richText;
    std::unique_ptr<Rendering::TerminalFrameInputs> frameInputs;

    // Cursor settling across frames (CursorPresentation.h); times are monotonic seconds, 0 for none.
    float presentedCaretOpacity = 1.0f;
    // What the pane's last frame showed of its terminal (FrameClock.cpp): output that leaves it the
    // same is not drawn again.
    struct ScreenStamp {
        Terminal const* terminal = nullptr;
        std::uint64_t processed = 0;
        std::uint64_t palette = 0;
        std::int32_t rows = 0;
        std::int32_t columns = 0;
        std::int32_t viewOffset = 0;
        bool operator==(ScreenStamp const&) const = default;
    };
    std::optional<ScreenStamp> drawnScreen;
    Rendering::CursorRenderState presentedCursorState = initialPresentedCursor();
    CursorSampleKey cursorSampleKey;
    double cursorSampledAt = 0;
    double cursorHoldUntil = 0;
    double cursorHideAt = 0;
    double inputSentAt = 0; // when typed or pasted bytes last went to the child
    bool cursorHeld = false;
    bool cursorSampleValid = false;
    bool cursorPresenting = false;
    std::uint32_t cursorPresentationTimer = 0;
    std::int64_t animationClock = 0; // loop-clock microseconds its picture animations were played to; 0 none play

    // No cursor, opaque black.
    static Rendering::CursorRenderState initialPresentedCursor()
    {
        Rendering::CursorRenderState state;
        state.color = {0, 0, 0, 1};
        return state;
    }

    // The session's ingest thread drains this pane; false: the main loop does.
    bool ingestRunning = false;

    // The search status last shown for the pane (SearchBar.h): a new one scrolls the view only when
    // these change.
    std::uint64_t shownSearchGeneration = 0;
    std::uint32_t shownSearchMatch = 0;

    // The terminal's column mode (DECCOLM) as the pane last followed it, and whether the window was told
    // of a switch it has not followed yet (PaneDelivery.cpp).
    bool columnMode132 = false;
    bool columnModeTold = false;
    // A switch came before the window's first layout, when there was no width to widen from.
    bool columnModeWaiting = false;

    // The widget that shows the pane, one reference held; the close operations release it before the
    // record goes.
    GtkWidget* picture = nullptr;
    // The drop target through which a registered program takes drops (FileDrop.cpp); the picture's
    // controller owns it.
    PaneDropTarget* programDrop = nullptr;

    // Keyboard (KeyInput.h): the physical modifier keys held (KeyInput.h names the bits), and the compose
    // sequence with the chord that starts it.
    std::uint8_t heldModifiers = 0;
    Input::ComposeEngine compose;
    std::optional<Input::KeyChord> composeKey;
    // The hardware key codes whose presses went to the child as keys, so that their releases go too
    // (a key a shortcut or the input method took sends no release); 0 marks a free slot.
    std::array<unsigned, 8> keysDownForChild {};
    // Pointer (PointerInput.h): where the pointer was last seen over the picture, in its coordinates,
    // for scroll events that carry no position of their own.
    double pointerX = 0;
    double pointerY = 0;
    // Installed in the pane's terminal by wirePaneClients; its terminal lets go of them before the pane goes.
    LinuxFileReadClient fileReadClient;
    LinuxClipboardClient clipboardClient;
    // The output loop (OutputLoop.h): the terminal's modes and drain outcome as last delivered, and
    // the pane's main-loop sources (GLib ids, 0 when none).
    Runtime::ModeSnapshot modes;
    Runtime::DrainOutcome lastDrain;
    std::uint8_t pointerModeSeen = 0;
    std::uint32_t ptyWatch = 0;
    std::uint32_t writeWatch = 0;
    std::uint32_t heldFrameTimer = 0;
    // Device pixels of the last drawn frame.
    float presentedWidth = 0;
    float presentedHeight = 0;
    // Device pixels of the picture when the tick last asked for a frame because of its size: a frame
    // that failed to draw is not asked for again until the size changes (or another cause asks).
    float sizeAskedWidth = 0;
    float sizeAskedHeight = 0;

    // Where the last frame went in its picture (PresentationTransform.h); device pixels. Only the pan
    // carries over to the next frame.
    float presentScale = 1;
    float presentOffsetX = 0;
    float presentOffsetY = 0;
    std::array<float, 2> presentPan {};
};

} // namespace Halcyrune::Linux
