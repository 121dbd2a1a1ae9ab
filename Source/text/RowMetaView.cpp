#include "text/RowMetaView.h"

#include <algorithm>

namespace Halcyrune {

namespace detail {
RowMeta rowMetaFallback[1024];
}

RowMeta& resolveRowMeta(CellGrid* grid, ScreenMode screen, std::int32_t row)
{
    if (!grid)
        return detail::rowMetaFallback[std::clamp(row, 0, 1023)];
    return grid->rowMetaOf(screen, row);
}

LineWrappedView::Reference& LineWrappedView::Reference::operator=(const Reference& other)
{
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

} // namespace Halcyrune
