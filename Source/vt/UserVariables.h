#pragma once

// A slot of the terminal's user variables: a name and a value a program stored with OSC 1337
// SetUserVar, read by the variable report and the pane facts.

#include <cstdint>
#include <string_view>

namespace Halcyrune {

inline constexpr int userVariableSlotCount = 32;

struct UserVariableSlot {
    static constexpr std::size_t nameCapacity = 128;
    static constexpr std::size_t valueCapacity = 1024;

    bool used = false;
    std::uint8_t nameLength = 0;
    std::uint16_t valueLength = 0;
    char name[nameCapacity] = {};
    char value[valueCapacity] = {};

    std::string_view nameView() const { return {name, nameLength}; }
    std::string_view valueView() const { return {value, valueLength}; }
};

} // namespace Halcyrune
