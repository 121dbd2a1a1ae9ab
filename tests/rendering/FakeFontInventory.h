/*
 * Answers font lookups from a list of faces held in memory, so a routing test decides which face
 * has which code point and then checks the handles, glyphs and call counts. A handle's index is
 * the face's place in the list plus one, and index 0 means no face. Lookups resolve the handle
 * through faceOf, and the cascade tries its faces in the order they were added, through the same
 * cluster lookup a direct caller uses.
 */
#pragma once

// An inventory of made-up faces for routing tests: each face is a family name and the code points it
// has; the system cascade offers the faces listed for it. Every operation is counted.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rendering/FontInventory.h"

namespace RoutingTest {

using namespace Halcyrune::Rendering::Font;
namespace FontMetrics = Halcyrune::Rendering::FontMetrics;

class FakeFontInventory final : public FontInventory {
public:
    struct Face {
        std::string family;
        std::set<std::uint32_t> codePoints;
        // A colour face refuses text presentation and a plain one refuses emoji presentation in
        // glyphForCluster; glyphForCodePoint ignores this flag.
        bool colour = false;
        bool lastResort = false;
        bool inCascade = false;
    };

    // Face 1 is the primary face: the printable ASCII letters.
    FakeFontInventory()
    {
        // Holds 0x20 to 0x7E, so space, digits and punctuation are included. It is left out of the
        // cascade, since inCascade stays false.
        Face primary {"Primary Mono", {}};
        for (std::uint32_t cp = 0x20; cp < 0x7F; ++cp)
            primary.codePoints.insert(cp);
        faces.push_back(primary);
    }

    // The size after the push is the new face's one-based index: the first added face gets 2.
    // Adding can move the stored faces, so a view from familyName must not be kept across it.
    FontHandle add(Face face)
    {
        faces.push_back(std::move(face));
        return {std::uint32_t(faces.size()), generation};
    }

    std::uint32_t catalogGeneration() const override { return generation; }
    void bumpCatalogGeneration() override { ++generation; }
    FontHandle primaryFont(FontStyle, std::uint8_t) override
    {
        ++calls.primaryFont;
        return {1, 1};
    }
    FontHandle validateFamily(const FontFamilyRequest& request) override
    {
        ++calls.validateFamily;
        // Recorded before the search, so unknown families appear too, in request order. When two
        // faces share a name, the earlier one is returned.
        validated.emplace_back(request.family);
        lastSizing = request.sizing;
        for (std::size_t i = 0; i < faces.size(); ++i)
            if (faces[i].family == request.family)
                return {std::uint32_t(i + 1), 1};
        return {};
    }
    FontGlyph glyphForCodePoint(FontHandle handle, std::uint32_t codePoint) override
    {
        ++calls.glyphForCodePoint;
        const Face* face = faceOf(handle);
        if (face == nullptr)
            return {};
        const bool has = face->codePoints.count(codePoint) != 0;
        // The code point itself serves as the glyph number, which lets a test predict it; a code
        // point the face lacks gives 0.
        return {handle, glyphMatch(has ? codePoint : 0, has, face->lastResort)};
    }
    FontGlyph glyphForCluster(
        FontHandle handle, std::span<const std::uint32_t> codePoints, Presentation presentation) override
    {
        ++calls.glyphForCluster;
        const Face* face = faceOf(handle);
        if (face == nullptr || codePoints.empty() || (presentation == Presentation::text && face->colour)
            || (presentation == Presentation::emoji && !face->colour))
            return {handle, 0};
        // One missing code point fails the whole cluster. A match takes the first code point as
        // its glyph number.
        const bool has = std::all_of(
            codePoints.begin(), codePoints.end(), [&](std::uint32_t cp) { return face->codePoints.count(cp) != 0; });
        return {handle, glyphMatch(has ? codePoints.front() : 0, has, face->lastResort)};
    }
    FontGlyph cascadeForCodePoint(const CascadeRequest& request) override
    {
        ++calls.cascade;
        return cascade(request);
    }
    FontGlyph cascadeForRun(const CascadeRequest& request) override
    {
        ++calls.cascade;
        return cascade(request);
    }
    bool isLastResort(FontHandle handle) const override
    {
        const Face* face = faceOf(handle);
        return face != nullptr && face->lastResort;
    }
    std::string_view familyName(FontHandle handle) const override
    {
        const Face* face = faceOf(handle);
        return face != nullptr ? std::string_view(face->family) : std::string_view();
    }
    std::string_view postScriptName(FontHandle handle) const override { return familyName(handle); }

    struct Calls {
        int primaryFont = 0;
        int validateFamily = 0;
        int glyphForCodePoint = 0;
        int glyphForCluster = 0;
        int cascade = 0;
    };
    Calls calls;
    std::vector<std::string> validated;
    FontMetrics::FallbackSizing lastSizing = FontMetrics::FallbackSizing::inventoryDefault;

private:
    // Looks at the index alone, so a handle from an earlier generation still finds its face.
    const Face* faceOf(FontHandle handle) const
    {
        if (handle.index == 0 || handle.index > faces.size())
            return nullptr;
        return &faces[handle.index - 1];
    }
    FontGlyph cascade(const CascadeRequest& request)
    {
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (!faces[i].inCascade)
                continue;
            const FontHandle handle {std::uint32_t(i + 1), 1};
            // This also raises calls.glyphForCluster. If the second cascade face is the first
            // usable one, a single request counts 1 cascade and 2 cluster lookups.
            const FontGlyph found = glyphForCluster(handle, request.codePoints, request.presentation);
            if (found.usable())
                return found;
        }
        return {};
    }

    std::vector<Face> faces;
    std::uint32_t generation = 1;
};

} // namespace RoutingTest
