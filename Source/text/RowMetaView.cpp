/*
 * Implements the per-row proxies that the metadata views hand out. A proxy holds the grid, screen
 * and row number, and looks the metadata word up again through resolveRowMeta on every read or
 * write, so it keeps no pointer into the grid's storage.
 */
#include "text/RowMetaView.h"

#include <algorithm>

namespace Halcyrune {

namespace detail {
RowMeta rowMetaFallback[1024];
}

LineWrappedView::Reference& LineWrappedView::Reference::operator=(const Reference& other)
{
    // The cast selects the bool overload; assigning other directly would call this operator again
    // without end.
    return *this = static_cast<bool>(other);
}

LineWrappedView::Reference& LineWrappedView::Reference::operator=(bool wrapped)
{
    RowMeta& meta = resolveRowMeta(grid, screen, row);
    meta.flags = static_cast<std::uint8_t>(wrapped ? meta.flags | RowFlag::wrapped : meta.flags & ~RowFlag::wrapped);
    return *this;
}

LineWrappedView::Reference::operator bool() const
{
    return (resolveRowMeta(grid, screen, row).flags & RowFlag::wrapped) != 0;
}

LineAttributeView::Reference& LineAttributeView::Reference::operator=(LineAttribute attribute)
{
    resolveRowMeta(grid, screen, row).lineAttribute = attribute;
    return *this;
}

// Replaces all marks of the row, whereas |= adds to them.
RowMarkView::Reference& RowMarkView::Reference::operator=(std::uint8_t mark)
{
    resolveRowMeta(grid, screen, row).mark = mark;
    return *this;
}

RowMarkView::Reference& RowMarkView::Reference::operator|=(std::uint8_t mark)
{
    RowMeta& meta = resolveRowMeta(grid, screen, row);
    meta.mark = static_cast<std::uint8_t>(meta.mark | mark);
    return *this;
}

RowMarkView::Reference::operator std::uint8_t() const
{
    return resolveRowMeta(grid, screen, row).mark;
}

} // namespace Halcyrune
