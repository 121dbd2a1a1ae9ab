#pragma once

#include "text/FallibleVector.h"

#include <string>
#include <string_view>

namespace Halcyrune {

// A text whose growth reports failure instead of throwing. The bytes are kept followed by one NUL;
// an empty string has count 0 (or 1) and may keep its block for reuse.
class FallibleString {
public:
    FallibleString() = default;
    FallibleString(const FallibleString& other);
    FallibleString(FallibleString&& other) noexcept;
    FallibleString& operator=(const FallibleString& other);
    FallibleString& operator=(FallibleString&& other) noexcept;

    // Replaces the text; the text may be a view of this string's own bytes.
    StorageResult<void> tryAssign(std::string_view text);
    // Cuts the text to length bytes or pads it with NUL bytes.
    StorageResult<void> tryResize(std::uint64_t length);

    std::string_view view() const;
    // Writable bytes, NUL-terminated even when empty.
    char* data();
    const char* data() const;
    std::uint64_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    std::string copyToString() const { return std::string(view()); }
    // The byte vector behind the text (count = length + 1, or 0).
    const FallibleVector<char>& chars() const { return m_chars; }

    friend bool operator==(const FallibleString& a, const FallibleString& b) { return a.view() == b.view(); }

private:
    FallibleVector<char> m_chars;
    char m_emptyTerminator = 0;
};

} // namespace Halcyrune
