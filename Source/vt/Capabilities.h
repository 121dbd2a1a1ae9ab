#pragma once

#include "platform/CapabilityGate.h"

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

// Everything a program in a pane may ask for that leaves the terminal, named for the decision.
enum class Capability : std::uint16_t {
    triggerCommand = 0,
    defineUserKeys = 1,
    reserved2 = 2,
    setWorkingDirectory = 3,
    setCurrentDocument = 4,
    setHyperlink = 5,
    setUserVariable = 6,
    setRemoteHost = 7,
    setCursorShape = 8,
    changeColors = 9,
    changeFonts = 10,
    writeClipboard = 11,
    reserved12 = 12,
    postNotification = 13,
    reserved14 = 14,
    requestAttention = 15,
    stealFocus = 16,
    changeWindow = 17,
    selectColorPreset = 18,
    setDisplayPower = 19,
    playSound = 20,
    reportIdentity = 21,
    reportState = 22,
    reportPresentation = 23,
    reportSize = 24,
    reportGeometry = 25,
    reportTitle = 26,
    reportColors = 27,
    reportChecksum = 28,
    reportModes = 29,
    reportGraphicsAttributes = 30,
    queryTerminalCapabilities = 31,
    reportTextMeasurement = 32,
    reportLocator = 33,
    pointerInteraction = 34,
    answerback = 35,
    reportTektronix = 36,
    readClipboard = 37,
    readFiles = 38,
    placeRichText = 39,
    reportExtensionStatus = 40,
};

static_assert(static_cast<std::uint32_t>(Capability::readFiles) == PAL::fileReadCapability);

// Where a terminal's requests come from.
enum class CapabilityOrigin : std::uint8_t {
    trusted = 0,
    prompted = 1,
    childProgram = 2,
};

// Callers act only on allow; deny and ask both refuse, except where a caller hands an ask on.
enum class CapabilityDecision : std::uint8_t {
    deny = 0,
    allow = 1,
    ask = 2,
};

// 0 effects outside the terminal, 1 sensitive reads, 2 presentation and shell facts, 3 harmless
// reports, 4 terminal-drawn content.
std::uint8_t tierOf(Capability capability);

CapabilityDecision defaultDecision(Capability capability, CapabilityOrigin origin);

// The installed policy's answer, or the built-in one when the terminal has no policy.
CapabilityDecision decideCapability(const Terminal& terminal, Capability capability, std::string_view detail = {});

// The terminal's policy as the platform's gated reads ask it: the installed policy, or one that
// answers with the built-in decisions, so both layers decide alike.
PAL::CapabilityGate capabilityGate(const Terminal& terminal);

} // namespace Halcyrune
