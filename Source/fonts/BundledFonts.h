#pragma once

// The font files that may be kept in a directory beside the executable, by family and style. The files
// themselves are not part of the program: every lookup copes with their absence.

#include <array>
#include <string>
#include <string_view>

namespace Halcyrune::Rendering {

struct BundledFont {
    std::string_view family;
    std::string_view regular;
    std::string_view bold; // empty: none
    std::string_view italic;
    std::string_view boldItalic;
};

inline constexpr std::array<BundledFont, 6> bundledFonts {{
    {"JetBrains Mono", "JetBrainsMono[wght].ttf", "", "JetBrainsMono-Italic[wght].ttf", ""},
    {"Monaspace Neon", "MonaspaceNeon-Regular.otf", "MonaspaceNeon-Bold.otf", "MonaspaceNeon-Italic.otf",
        "MonaspaceNeon-BoldItalic.otf"},
    {"Monaspace Neon Var", "MonaspaceNeonVar.ttf", "", "", ""},
    {"Noto Sans", "NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "", ""},
    {"Noto Color Emoji", "NotoColorEmoji-COLRv1.ttf", "", "", ""},
    {"Symbols Nerd Font Mono", "SymbolsNerdFontMono-Regular.ttf", "", "", ""},
}};

// The files of a family, matched exactly (case counts); empty when the table has none.
std::string_view bundledFontFile(std::string_view family);
std::string_view bundledBoldFontFile(std::string_view family);
std::string_view bundledItalicFontFile(std::string_view family);
std::string_view bundledBoldItalicFontFile(std::string_view family);

} // namespace Halcyrune::Rendering

namespace Halcyrune::Linux {

// The directory of the running executable; empty when it cannot be read, "." when it names no directory.
std::string bundledFontDirectory();

// The regular file of a family in a directory (empty: the executable's); empty when the family has no
// file or there is no directory.
std::string bundledFontPath(std::string_view family, std::string_view directory);

} // namespace Halcyrune::Linux
