#pragma once

#include "text/HyperlinkTable.h"
#include "text/LinkDetection.h"

#include <cstdint>
#include <string_view>

namespace Halcyrune::Screen {
struct Model;
}

namespace Halcyrune::Attributes::Hyperlinks {

// Interns an OSC 8 link and makes its id the one stamped on newly printed cells. A non-empty id
// parameter alone identifies the link; otherwise the URI does. An empty URI closes the link. Returns
// the active id, 0 when none (also when no id could be had: the text is then printed without a link).
std::uint16_t intern(Screen::Model* terminal, std::string_view idParam, std::string_view uri);

// The NUL-terminated URI stored for the id, or null; valid until its slot is reused or the table reset.
const char* uri(const Screen::Model* terminal, std::uint16_t id);

Table* table(Screen::Model* terminal);
const Table* table(const Screen::Model* terminal);

// Frees the table and returns the link state to that of a new terminal.
void reset(Screen::Model& terminal);

} // namespace Halcyrune::Attributes::Hyperlinks

namespace Halcyrune::Attributes::LinkRun {

// The kind of the URI stored for the id; none when there is no such link.
LinkKind kindForLinkID(const Screen::Model* terminal, std::uint16_t id);

} // namespace Halcyrune::Attributes::LinkRun
