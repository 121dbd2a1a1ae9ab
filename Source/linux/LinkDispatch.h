#pragma once

// What a click on a link does: a hyperlink or a URL written in a pane becomes a target for the desktop's
// URI handler, a folder to show, a run of the configured line handler, or nothing. File links are read
// strictly: a link that is malformed, names another host or fails to resolve does nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/LinkDetection.h"
#include "text/LinkSafety.h"

namespace Halcyrune::Linux {

struct LinkDispatch {
    enum class Kind : std::uint8_t {
        open = 0,   // the target is a URI for the desktop's handler
        reveal = 1, // the target is a local path whose folder is shown
        nothing = 2,
    };
    Kind kind = Kind::nothing;
    std::string target;
    // The configured line handler's command, empty when none applies.
    std::vector<std::string> lineHandlerArguments;
};

// A file link's "#L12:5" ending. The column counts only after a ":"; "#L12-14" names a range.
struct LineReference {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// The fragment after '#'; none when it is not a line reference.
std::optional<LineReference> parseLineReference(std::string_view fragment);

// The local path a "file:" URI (without its fragment) names, %-escapes decoded; none when the URI is
// malformed, unsafe or names a host other than this one.
std::optional<std::string> decodeFileURIPath(std::string_view fileURI, std::string_view hostName);

// Filesystems whose files carry no meaningful execute bits, by their statfs magic number.
bool filesystemIgnoresPermissions(std::int64_t filesystemType);

// What the filesystem and the content type say of a resolved path.
Attributes::LinkRun::LocalFileFacts localFileFacts(std::string const& realPath);

// The dispatch of a link's URI, with the [links] line_handler command given.
LinkDispatch linkDispatchForURI(std::string_view uri, std::string_view lineHandler);
// The same with the configured line handler.
LinkDispatch linkDispatchForURI(std::string_view uri);

enum class LinkAtCell : std::uint8_t {
    none = 0,
    hyperlink = 1, // the cell carries a hyperlink
    written = 2,   // a URL written in the row covers the cell
};

// The link under a visible cell of the active pane, with its URI.
LinkAtCell linkURIAtCell(std::int64_t row, std::int64_t column, std::string& uri);
// What a click with these modifiers and this press count does on the cell.
LinkDispatch linkDispatchAtCell(std::int64_t row, std::int64_t column, unsigned state, int pressCount);
// Whether a link under the pointer is one a click would open.
bool linkIsActive(LinkAtCell kind, std::string_view uri, bool control);

// The URL, else the file path, written across the column of a visible row of the active pane.
std::optional<Attributes::LinkRun::ColumnSpan> smartTokenSpanAtCell(std::int32_t column, std::int32_t row);

} // namespace Halcyrune::Linux
