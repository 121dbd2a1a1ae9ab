#pragma once

// The Tektronix 4014 emulation: while the terminal is in the mode (DECSET 38) every byte from the child
// comes here instead of the VT parser, and what the program plots is recorded as a list of primitives
// in the 4014's own 4096 x 3120 address space (origin bottom-left, y upwards). Nothing is drawn here;
// the renderer turns the lists into beam strokes through TektronixGeometry.h.

#include <array>
#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {
struct Services;
}

namespace Tek {

enum class PrimitiveKind : std::uint8_t {
    vector = 0,
    point = 1,
    character = 2,
};

enum class Mode : std::uint8_t {
    alpha = 0,
    graph = 1,
    pointPlot = 2,
    incrementalPlot = 3,
};

enum class Escape : std::uint8_t {
    none = 0,
    afterEscape = 1,
    bracket = 3, // inside an ESC [ sequence
};

struct DevicePoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool operator==(const DevicePoint&) const = default;
};

// Shared with the renderer and copied as one block.
struct Primitive {
    PrimitiveKind kind = PrimitiveKind::vector;
    std::uint8_t lineStyle = 0; // 0-4 for vectors and points
    std::uint8_t charSize = 0;  // 0-3 for characters
    std::uint8_t reserved = 0;
    DevicePoint p0;             // vector start, point, character position
    DevicePoint p1;             // vector end
    std::uint32_t code = 0;     // the character's byte
};
static_assert(sizeof(Primitive) == 16);

inline constexpr std::int32_t pageCapacity = 4096;
inline constexpr std::int32_t deviceWidth = 4096;
inline constexpr std::int32_t deviceHeight = 3120;
inline constexpr std::int32_t alphaColumnMargin = 2048; // the second column of alpha text

// Per character size 0-3: the advance in x addresses and the line height in y addresses.
inline constexpr std::array<std::int16_t, 4> charAdvance = {56, 51, 34, 31};
inline constexpr std::array<std::int16_t, 4> charLineHeight = {88, 82, 53, 48};

struct State {
    std::array<Primitive, pageCapacity> primitives;        // the page being drawn
    std::int32_t primitiveCount = 0;
    std::array<Primitive, pageCapacity> displayPrimitives; // the page the last form feed completed
    std::int32_t displayCount = 0;
    Mode mode = Mode::alpha;
    Escape escape = Escape::none;
    std::uint8_t lineStyle = 0;
    std::uint8_t charSize = 0;
    std::array<std::uint8_t, 4> csiBytes {};
    std::uint8_t csiCount = 0; // saturates at 255
    bool listFull = false;
    bool listFullReported = false;
    DevicePoint beam;
    std::int16_t alphaX = 0;
    std::int16_t alphaY = 0;
    std::int16_t alphaMargin = 0; // 0 or 2048
    std::int16_t addressX = 0;
    std::int16_t addressY = 0;
    bool hiYSeen = false;
    bool extraSeen = false;
    bool loYSeen = false;
    bool hiXSeen = false;
    bool darkVector = false;
    bool penDown = false;
    bool ginActive = false;
    bool bypass = false;
};

void tekInit(State& state);
// DECSET 38: makes the state on first use; nothing when it cannot be had.
void tekEnter(Terminal& terminal);
void tekExit(Terminal& terminal);
void tekByte(Terminal& terminal, std::uint8_t byte);

// The readers tekByte hands bytes to, by mode.
void coordByte(State& state, std::uint8_t byte);
void alphaByte(State& state, std::uint8_t byte);
void incrByte(State& state, std::uint8_t byte);

constexpr std::int32_t tekScreenWidth() { return deviceWidth; }
constexpr std::int32_t tekScreenHeight() { return deviceHeight; }
std::int32_t tekPrimitiveCount(const Terminal& terminal);
const Primitive* tekPrimitives(const Terminal& terminal);
std::int32_t tekDisplayCount(const Terminal& terminal);
const Primitive* tekDisplayPrimitives(const Terminal& terminal);
bool tekGINActive(const Terminal& terminal);
// The state's mode, alpha when the terminal has none.
Mode tekMode(const Terminal& terminal);

// Graphic input: answers the crosshair with the key's character (or "l", "m", "r" for a button), the
// point's four address bytes and CR, and leaves graphic-input mode. False when it was not active.
bool tekGINReport(Terminal& terminal, char key, DevicePoint point);

// The five bytes a program sends to address a point to the full 12 bits: high y, the extra byte
// with the low bits, low y, high x, low x.
std::array<char, 5> encodeAddress(DevicePoint point);

// Fills the Tektronix hooks of a service table.
void installServices(VT::Services& services);

} // namespace Tek
} // namespace Halcyrune
