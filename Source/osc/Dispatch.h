#pragma once

// The OSC dispatcher: reads the command number of a collected OSC string, applies the sequence gate
// and the operation permissions, and runs the command's handler. The same gate decides which DCS
// kinds and APC commands may run.

#include "vt/SequenceGate.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {
struct Services;
}

namespace OSC {

using Handler = void (*)(Terminal& terminal, std::string_view text);

// Which permission a command needs: none, allowColorOps, allowFontOps or allowTitleOps.
enum class HandlerKind : std::int32_t {
    free = 0,
    color = 1,
    font = 2,
    title = 3,
};

struct HandlerEntry {
    std::int32_t number;
    Handler handler;
    HandlerKind kind;
};

// Every OSC number with a handler, ascending.
extern const std::span<const HandlerEntry> oscHandlers;

// Handles the OSC string the parser has just collected (the terminal's string buffer).
void dispatch(Terminal& terminal);

// Whether the sequence gate lets this OSC number through.
bool oscNumberPasses(const Terminal& terminal, std::int32_t number);

bool dcsAllowed(const Terminal& terminal, DCSKind kind);
bool apcAllowed(const Terminal& terminal, std::uint8_t command);

// Gate lists from their configuration texts: tokens separated by blanks, line ends or commas. Each
// stores at most its capacity and counts the further valid entries as surplus; a surplus is warned
// about on standard error. They return the entries stored.
std::int32_t parseOSCList(std::string_view text, std::int32_t* output, std::int32_t capacity, std::int32_t* surplus);
std::int32_t parseDCSList(std::string_view text, DCSKind* output, std::int32_t capacity, std::int32_t* surplus);
std::int32_t parseAPCList(std::string_view text, std::span<std::uint8_t> output, std::int32_t* surplus);

// The six gate settings as configured; an empty text is an empty list.
struct SequenceGateTexts {
    std::string_view oscAllow;
    std::string_view oscDeny;
    std::string_view dcsAllow;
    std::string_view dcsDeny;
    std::string_view apcAllow;
    std::string_view apcDeny;
};

// The gate those settings describe; a deny list that overflowed refuses its whole class.
VT::SequenceGate buildSequenceGate(const SequenceGateTexts& texts);

// Fills the OSC dispatcher and the gate's DCS and APC decisions into a service table.
void installServices(VT::Services& services);
// A table with nothing but those services, for terminals that need no others.
const VT::Services& services();

} // namespace OSC
} // namespace Halcyrune
