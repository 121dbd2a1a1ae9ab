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

#include "linux/Application.h"
#include "linux/ConfigurationWatcher.h"
#include "linux/CursorSampleKey.h"
#include "linux/FramePerfLog.h"
#include "linux/FrameStatistics.h"
#include "fonts/FreeTypeRasterizer.h"
#include "linux/LinuxCapabilityPolicy.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/LinuxFileReadClient.h"
#include "linux/LinuxPane.h"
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
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkIMContext GtkIMContext;

namespace Halcyrune::Linux {

struct VulkanRenderer;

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

// What may differ between the panes being drawn and their last frames, each taking in those before it.
enum class FrameChanges : std::uint8_t {
    caretOnly,
    output, // the caret and what the active pane's program wrote
    any,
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
    std::uint32_t accessiblePublishAfterPaint = 0; // a publication waiting for the frame's paint to end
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
    // Once nothing but the caret has been drawn for a while, the window lets go of what only drawing
    // needs: when a frame was last drawn (loop clock seconds), and the timer that waits for the quiet.
    double lastFrameSeconds = 0;
    std::uint32_t idleReleaseTimer = 0;
    bool hintTimerArmed = false; // a repaint for the end of a timed hint is pending
    // Spare pixel vectors of memory textures; textures give theirs back from any thread.
    std::mutex texturePoolMutex;
    PixelPool texturePool;
    FramePerfWindow framePerf;
    // HALCYRUNE_PERFLOG=frames: the frame a tick drew, until the paint that shows it ends; and when
    // (monotonic and processor seconds) its drawing ended.
    std::optional<FrameTimeline> framePainting;
    double frameDrawnAt = 0;
    double frameDrawnProcessorAt = 0;

    // The output loop's frame clock (OutputLoop.h).
    LoopHooks loopHooks;
    LoopClock loopClock = monotonicLoopClock();
    FrameStatistics frameStatistics;
    bool repaintPending = false;
    // What the requests since the last drawing may have changed: the caret alone (none but the blinking
    // caret's), the active pane's output too, or anything.
    FrameChanges pendingChanges = FrameChanges::caretOnly;
    bool outputRepaintPending = false;  // the active pane's program wrote since the last tick
    FrameChanges frameChanges = FrameChanges::any; // of the panes being drawn, since their last frames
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

} // namespace Halcyrune::Linux
