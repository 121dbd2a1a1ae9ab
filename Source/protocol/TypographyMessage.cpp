/*
 * Appends one pane's font measurements to the caller's buffer as untagged fields, so their order
 * and widths alone tell a reader what each byte means.
 */
#include "protocol/TypographyMessage.h"

#include "codec/Wire.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

void encode(std::vector<std::uint8_t>& out, const RichText::TypographyFacts& message)
{
    WireWriter writer {&out};
    writer.u64(message.generation);
    for (const std::uint16_t value : {message.cellWidth, message.cellHeight, message.baseline, message.gridFactors[0],
                                      message.gridFactors[1]})
        writer.u16(value);
    writer.u8(message.flags[0]);
    writer.u8(message.flags[1]);
    writer.u8(message.catalogKind);
    // The clamped count is both written and used as the loop bound, so it matches the faces that
    // follow even when faceCount exceeds the maximum.
    const std::uint8_t faces = std::min<std::uint8_t>(message.faceCount, RichText::maximumFaces);
    writer.u8(faces);
    for (std::uint8_t i = 0; i < faces; ++i) {
        const RichText::FaceMetrics& face = message.faces[i];
        writer.utf8(face.nameView());
        writer.u8(static_cast<std::uint8_t>(face.family));
        writer.u8(face.style);
        for (const std::uint16_t value : {face.ascent, face.descent, face.lineHeight, face.defaultAdvance})
            writer.u16(value);
        // No length precedes the advances, so the reader must already know the table's size.
        for (const std::uint16_t advance : face.advances)
            writer.u16(advance);
    }
}

} // namespace Halcyrune::Protocol::Sync
