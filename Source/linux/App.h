#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "linux/ConfigurationWatcher.h"
#include "linux/CursorSampleKey.h"
#include "linux/FramePerfLog.h"
#include "linux/FrameStatistics.h"
#include "fonts/FreeTypeRasterizer.h"
#include "linux/LinuxCapabilityPolicy.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/LinuxFileReadClient.h"
#include "linux/LoopHooks.h"
#include "linux/PangoRichText.h"
#include "linux/PointerLock.h"
#include "gpu/RasterContext.h"
#include "linux/TexturePool.h"
#include "linux/ViewHooks.h"
#include "palette/BeamSession.h"
#include "preferences/LiveStore.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/BoxRasterizer.h"
#include "rendering/UnifontRasterizer.h"
#include "runtime/Compose.h"
#include "runtime/KeyBindings.h"
#include "runtime/LaunchCommand.h"
#include "runtime/PointerRouting.h"
#include "runtime/TerminalRuntime.h"
#include "runtime/WorkspaceSession.h"
#include "screen/LineIdentity.h"
#include "selection/Session.h"
#include "workspace/WorkspaceLayout.h"

// The toolkit's types by name only: its headers stay with the window's own files.
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkIMContext GtkIMContext;

namespace Halcyrune::Runtime {
class TerminalSession;
}

namespace Halcyrune::Linux {

struct LinuxPane;
struct PaneDropTarget;
struct VulkanRenderer;

// A weak handle on a pane for callbacks that may run after it is gone: the pane clears `pane` when
// it goes, and the last reference frees the token. An ingest thread takes references too.
struct PaneToken {
    LinuxPane* pane = nullptr;
    std::atomic<std::uint32_t> references = 1;
};
void retainToken(PaneToken& token);
void releaseToken(PaneToken* token);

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
struct LinuxPane {
    LinuxPane();
    ~LinuxPane();
    LinuxPane(LinuxPane const&) = delete;
    LinuxPane& operator=(LinuxPane const&) = delete;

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

// What the font and configuration code asks of the window, the tab strip and the graphics renderer.
// Each hook is empty until the part that owns it exists; an empty hook does nothing, so the
// command-line modes, which have no window, run the same code.
struct WindowHooks {
    // The graphics renderer draws its frames and its glyph atlas with this rasterizer from now on.
    std::function<void(Rendering::GlyphRasterizer&)> installRasterizer;
    // The graphics renderer's glyph atlas is dropped and refilled on its next frame.
    std::function<void()> rebuildAtlas;
    std::function<void()> requestRepaint;
    std::function<void()> rebuildTabStrip;
    // Shows the configuration bar with this text, or hides it for an empty one.
    std::function<void(std::string const&)> showConfigurationBar;
    // Gives the pane's picture these margins (left, right, top, bottom, logical pixels); false when the
    // pane has no picture.
    std::function<bool(LinuxPane&, std::array<double, 4> const&)> setPictureMargins;
    // Installs the chrome style sheet on the display, replacing the one installed before.
    std::function<void(std::string const&)> installChromeStyleSheet;
    // Draws the pane into the window's picture at once.
    std::function<void(LinuxPane&)> drawPaneNow;
    // The device pixels the pane's picture covers, its margins included; none without a picture.
    std::function<std::optional<std::array<std::int32_t, 2>>(LinuxPane&)> surfacePixels;
};

// The front end's process-wide state, and the capability policy of every local terminal.
//
// Members go in reverse order of declaration, so what the others lean on is declared first: the
// configuration subscription outlives the panes whose settings it applies.
struct App : LinuxCapabilityPolicy {
    App();
    // Stops the configuration watcher, so that no reload runs into a half-destroyed App; closes the
    // workspace's sessions before the panes go, so no ingest thread outlives its pane; and leaves the
    // live store without a subscriber that would call into freed memory.
    ~App() override;
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    // First, so that it goes last: a reload it runs reaches every other member.
    ConfigurationWatcher configurationWatcher;
    std::optional<Preferences::ConfigurationSubscription> configurationSubscription;
    std::unordered_map<Session::Layout::PaneID, LinuxPane*> panesById;
    Runtime::LaunchArguments const* launchArguments = nullptr;
    bool launchCommandUsed = false;
    bool attachSocketUsed = false; // the first pane took "--attach SOCKET"

    RasterContext rasterContext;
    WindowHooks hooks;
    // The render configuration last applied; a new one is compared with it to see whether fonts change.
    Rendering::RenderConfiguration renderConfiguration
        = Preferences::Effective::renderConfiguration(Preferences::Values {});
    std::string backgroundImagePath;
    std::string configurationSummary;
    std::vector<std::string> dismissedSummaries;

    // Fonts (Fonts.h). The sizes and families stay those of start-up until zoom or a restart.
    bool fontsReady = false;
    bool forceUnifont = false;
    int fontPoints = 16;
    double fontSize = 12.0;
    double dpi = 96.0;
    int deviceScale = 1;
    int lineSpacingPixels = 0;
    int characterSpacingPixels = 0;
    int fontWeight = 0;
    int boldFontWeight = 0;
    double fontWidth = 0;
    std::string fontVariations;
    std::string fontFeatures;
    Rendering::Ligatures ligatures = Rendering::Ligatures::on;
    int configuredFontPoints = 12;
    double configuredFontSize = 12.0;
    std::string fontFamily;
    std::string symbolFontFamily;
    std::string symbolFontPath;
    std::string fontFamilyFile;
    std::unique_ptr<FreeTypeRasterizer> freeTypeRasterizer;
    std::optional<Rendering::UnifontRasterizer> unifontRasterizer {std::in_place, 1, 0, 0};
    // Made once and only re-pointed, so references to it stay valid for the life of the App.
    std::optional<Rendering::BoxDrawingRasterizer> boxDrawingRasterizer;

    // The window (Window.h). Null until activation, and always in the command-line modes.
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* paneArea = nullptr;
    GtkWidget* tabBox = nullptr;
    GtkWidget* menuButton = nullptr;
    GtkWidget* activePicture = nullptr;
    // Laid over the pane area: the screen reader's view of the active pane (AccessibleTerminal.h).
    GtkWidget* accessibleTerminal = nullptr;
    double lastAccessiblePublish = 0; // monotonic seconds
    std::uint32_t accessiblePublishTimer = 0;
    // Laid over the pane area, hidden while no visible pane reports progress.
    GtkWidget* progressArea = nullptr;
    // Laid over the pane area: the active remote pane's link banner ("Reconnecting — …"); hidden
    // while it has none.
    GtkWidget* linkBanner = nullptr;
    // The process inspector, made on demand; null until then.
    GtkWidget* inspectorWindow = nullptr;
    GtkWidget* inspectorLabel = nullptr;
    // Under the panes: what config.toml refused (ConfigurationBarWidget.h); null without a window.
    GtkWidget* configurationBar = nullptr;
    GtkWidget* configurationLabel = nullptr;
    std::string windowTitle;
    int windowColumns = 80;
    int windowRows = 24;
    int themeIndex = -1;

    std::vector<std::unique_ptr<LinuxPane>> panes;
    // Null when it could not be allocated: the window then has no local workspace to open.
    std::unique_ptr<Runtime::WorkspaceSession> workspaceSession;

    // The toolkit's caret settings and the activity that restarts the caret's blink.
    bool caretBlink = true;
    int caretBlinkTime = 1200;   // milliseconds of a whole blink cycle
    int caretBlinkTimeout = 10;  // seconds without activity until the caret stays solid
    std::int64_t caretBlinkEpoch = 0;   // monotonic microseconds
    std::int64_t lastCaretActivity = 0; // monotonic microseconds
    std::uint32_t caretBlinkTimer = 0;
    double progressPhase = 0; // of the indeterminate progress segment, 0 to below 1

    // Pointer input (PointerInput.h) and the search bar (SearchBar.h).
    Input::PointerButton heldButton = Input::PointerButton::other; // other: none held
    bool hoverValid = false; // the hover position below is that of the last motion nobody took
    double hoverX = 0;
    double hoverY = 0;
    PAL::MousePointerShape hoverOverLink = PAL::MousePointerShape::standard; // the shape last applied
    // The pointer lock (PointerLock.h). The compositor's globals are looked up once per run: present once
    // that was tried, even when nothing was bound. The pane holding the lock is compared with the live
    // panes before it is used, since it may have been destroyed.
    PointerLockOS pointerLockOS;
    std::optional<PointerLockWaylandGlobals> waylandGlobals;
    bool pointerLocked = false;
    LinuxPane* pointerLockPane = nullptr;
    std::int32_t pointerLockKeyState = 0; // keys other than modifiers held, never below 0
    std::vector<unsigned> pointerLockHeldKeys; // those keys, by their lower-case key value
    std::uint32_t pointerLockChordTimer = 0;
    unsigned pointerLockModifiers = 0; // the GDK state of the last key or locked motion
    GtkWidget* searchBar = nullptr;
    GtkWidget* searchEntry = nullptr;
    GtkWidget* searchStatusLabel = nullptr;
    ViewHooks viewHooks;

    // The command palette (Palette.h) and its search-hit list: the pane searched (one token reference
    // held, released with the App), the query last sent to it, and where each listed hit lies.
    CommandPalette::BeamSession palette;
    bool paletteFindActive = false;
    PaneToken* paletteFindPane = nullptr;
    std::string paletteFindQuery;
    std::map<std::string, Screen::LogicalPosition> paletteFindTargets;

    // Keyboard and text input (KeyInput.h). The resolver works over keyBindings, so it goes first.
    GtkIMContext* imContext = nullptr;
    bool imPreeditShown = false; // the input method is in the middle of a sequence (a dead key, say)
    Input::BindingTable keyBindings;
    std::optional<Input::ChordResolver> chordResolver;
    bool fullscreen = false;
    // Drawing of panes (PaneDrawing.h). The graphics renderer is made once the processor's first frame
    // is shown and takes over when its device is up; once one of its frames fails, `vulkanReady` stays
    // false and the processor draws for the rest of the run.
    std::unique_ptr<VulkanRenderer> vulkan;
    bool vulkanReady = false;
    // The device is opened once the first frame is shown: the driver's loading would hold up the
    // window's making and the ingest thread's start.
    bool rendererAfterFirstFrame = false;
    // The device coming up on its own thread, while the processor draws, until it is settled.
    std::future<bool> rendererBegun;
    // Once the graphics renderer has drawn nothing for a while, it lets go of what only drawing needs:
    // when it last drew (loop clock seconds), and the timer that waits for the quiet.
    double lastVulkanFrameSeconds = 0;
    std::uint32_t idleReleaseTimer = 0;
    bool hintTimerArmed = false; // a repaint for the end of a timed hint is pending
    // Spare pixel vectors of memory textures; textures give theirs back from any thread.
    std::mutex texturePoolMutex;
    PixelPool texturePool;
    FramePerfWindow framePerf;

    // The output loop's frame clock (OutputLoop.h).
    LoopHooks loopHooks;
    LoopClock loopClock = monotonicLoopClock();
    FrameStatistics frameStatistics;
    bool repaintPending = false;
    bool contentRepaintPending = false; // a content request since the last drawing (not only the caret)
    bool outputRepaintPending = false;  // the active pane's program wrote since the last tick
    bool caretOnlyFrame = false;        // the panes being drawn differ from their last frames only in the caret
    std::atomic<double> lastRepaintRequest {0}; // monotonic seconds of the last content request
    std::atomic<bool> tickRunning {false};
    std::uint32_t tickCallbackId = 0;
    // A tick that draws what was asked stops the clock; one that draws nothing stops it after this many
    // seconds without a content request. The toolkit spaces frames a frame apart, so an idle tick left
    // running would make the next key's echo wait for its slot.
    double tickIdleTimeout = 0.004;
    Ticks blinkTick = 0;          // when text blink was last drawn
    std::uint32_t animationTimer = 0; // due at the next frame of a picture animation in view
    std::uint32_t appliedPointerShape = 0; // the application's pointer shape last shown over the active picture
};

// The application record, built on the first call; it is destroyed when the process exits.
App& app();
// Waits for a device still being opened (see `App::rendererBegun`), then releases the renderer's device.
void shutDownRenderer(App& application);

// Holds `callback` as the application's one configuration subscriber, dropping the one held before.
void subscribeToConfiguration(App& application, std::function<void()> callback);

// The identifier of the focused pane of the active tab; 0 while there is no window or tab.
Session::Layout::PaneID focusedPaneID();
// The pane record of the focused pane of the active tab, or null.
LinuxPane* activePane();

// The pane the command-line modes drive: an unstarted session built from the live configuration,
// registered as the active pane. Nothing when a pane is already active. A session that cannot be
// allocated leaves the pane without one.
void prepareTestPane();

} // namespace Halcyrune::Linux
