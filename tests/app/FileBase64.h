#pragma once

// A file's bytes as base64 text, as programs put pictures into escape sequences.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codec/Base64.h"

namespace FileBase64 {

inline std::string of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const auto encoded = Halcyrune::Codec::base64Encode(bytes, std::span(text.data(), text.size()));
    return encoded ? std::string(encoded->data(), encoded->size()) : std::string();
}

} // namespace FileBase64
