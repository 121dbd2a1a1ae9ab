#pragma once

// What a terminal keeps of rich text: its blocks, their layouts, the typography the front end
// published with its shaper and catalogue, and the measurement and catalogue requests of the rich-text
// command that wait for an answer. The terminal holds the record through a pointer made here on first
// use together with the function that frees it.

#include "media/RichTextBlocks.h"
#include "media/RichTextCache.h"
#include "media/RichTextDocument.h"
#include "media/RichTextMeasure.h"
#include "media/RichTextTypography.h"
#include "platform/Clock.h"
#include "screen/Hooks.h"
#include "text/FallibleVector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace Halcyrune {
struct Terminal;
namespace VT {
struct Services;
}
} // namespace Halcyrune

namespace Halcyrune::RichText {

enum class MeasurementFailure : std::uint8_t { none = 0, timeout = 1, cancelled = 2, duplicate = 3, stale = 4 };

// A font-catalogue answer with the page that was asked for.
struct CatalogAnswer {
    std::uint32_t begin = 0;
    std::uint16_t count = 0;
    std::optional<FontCatalogPage> page;
};

// A measurement or catalogue request of the rich-text command waiting for its answer.
struct PendingMeasurement {
    std::uint32_t serial = 0; // non-zero: the outcome is supplied by another party
    std::uint16_t id = 0;
    ShapeRequest request;
    Document document;
    std::uint8_t graphemes = 0;
    std::uint32_t generation = 0;
    std::uint8_t report = 0;
    Ticks created = 0;
    bool catalog = false;
    std::optional<Measurement> measurement;
    CatalogAnswer catalogAnswer;
    MeasurementFailure failure = MeasurementFailure::none;

    PendingMeasurement() = default;
    PendingMeasurement(PendingMeasurement&&) noexcept = default;
    PendingMeasurement& operator=(PendingMeasurement&&) noexcept = default;
    PendingMeasurement(const PendingMeasurement&) = delete;
    PendingMeasurement& operator=(const PendingMeasurement&) = delete;

    bool waiting() const { return failure == MeasurementFailure::none && !measurement && !catalogAnswer.page; }
};

inline constexpr std::uint32_t maximumPending = 32;

struct TerminalRecord {
    BlockStore blocks;
    LayoutCache layouts;
    PublishedTypography typography;
    FallibleVector<PendingMeasurement> pendingMeasurements;
    std::uint32_t measurementSerial = 0;
    std::uint16_t typographySubscriber = 0;
    bool typographyNotifyPending = false;
};

// The terminal's record, made on first use; null only when memory was refused.
TerminalRecord* recordOf(Terminal& terminal);
// The record when the terminal has one.
const TerminalRecord* existingRecord(const Terminal& terminal);
TerminalRecord* existingRecord(Terminal& terminal);

enum class TypographyAuthority : std::uint8_t { differentPointer = 0, always = 1 };

// Adopts the facts (null too) when they are adoptable and, with authority 0, not the ones held now;
// the counter goes up and the waiting requests learn of the change.
void adoptTypography(Terminal& terminal, std::shared_ptr<const TypographyFacts> facts, TypographyAuthority authority);
// The front end's shaper and catalogue (empty bindings remove them).
void installShaper(Terminal& terminal, ShaperBinding shaper);
void installFontCatalog(Terminal& terminal, FontCatalogBinding catalog);

// The primary screen's blocks as anchored rows (128 + n) for a resize, and their rows given back.
void collectBlockRows(const Terminal& terminal, FallibleVector<Screen::AnchoredRow>& out);
void placeBlockRows(Terminal& terminal, std::span<const Screen::AnchoredRow> rows);

// The rich-text services: the screen's block hooks, the rich-text command, the typography reports
// and the hard-reset hook.
void installServices(VT::Services& services);

} // namespace Halcyrune::RichText
