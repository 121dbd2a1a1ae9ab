#pragma once

namespace Halcyrune::Screen::ScrollSearch {

// The search hits projected onto rows. The terminal owns it; the scrollback search builds it on
// demand and fills it in. Removing history rows destroys it, since the rows it names are gone.
struct ResultProjection {};

} // namespace Halcyrune::Screen::ScrollSearch
