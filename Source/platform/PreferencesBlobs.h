#pragma once

#include <cstddef>
#include <span>

namespace Halcyrune::PAL {

// The name of a preference blob. Valid keys are non-empty and made of ASCII letters, digits, '_'
// and '-'; "config" is the configuration file config.toml, any other key is stored as <key>.blob.
struct PreferencesBlobKey {
    const char* text = nullptr;
};

// As storageReadFile on the blob's file. -1 when the key is invalid, there is no preferences
// directory, or buffer is null while capacity is positive.
int preferencesLoad(PreferencesBlobKey key, void* buffer, int capacity);

// Writes the blob atomically. 0 on success, -EINVAL when the blob has no path, -EIO when the write failed.
int preferencesSaveAtomic(PreferencesBlobKey key, std::span<const std::byte> bytes);

} // namespace Halcyrune::PAL
