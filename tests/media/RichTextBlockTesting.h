#pragma once

// A real terminal with the OSC dispatcher and the media services, for the rich-text block tests: the
// command goes in as bytes, replies and cells come out.

#include "media/MediaServices.h"
#include "media/RichTextTerminal.h"
#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <string>
#include <string_view>

namespace RichTextTesting {

inline const Halcyrune::VT::Services& blockServices()
{
    static const Halcyrune::VT::Services table = [] {
        Halcyrune::VT::Services filled = Halcyrune::VT::inertServices();
        Halcyrune::OSC::installServices(filled);
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    return table;
}

class BlockTerminal : public Halcyrune::Testing::TestTerminal {
public:
    explicit BlockTerminal(int rows = 24, int columns = 80) : TestTerminal(blockServices(), rows, columns) {}

    // Sends one OSC 7404 (ended by ST, or BEL) and returns every reply it caused.
    std::string command(std::string_view keys, std::string_view payload = {}, bool bell = false)
    {
        std::string bytes = "\x1b]7404;" + std::string(keys);
        if (!payload.empty())
            bytes += ";" + std::string(payload);
        bytes += bell ? "\a" : "\x1b\\";
        feed(bytes);
        return replies();
    }

    const Halcyrune::FallibleVector<Halcyrune::RichText::Block>& blocks(
        Halcyrune::ScreenMode screen = Halcyrune::ScreenMode::primary)
    {
        static const Halcyrune::FallibleVector<Halcyrune::RichText::Block> none;
        const Halcyrune::RichText::TerminalRecord* record = Halcyrune::RichText::existingRecord(**this);
        return record ? record->blocks.blocksOf(screen) : none;
    }

    bool marked(int row, int column) const
    {
        return Halcyrune::PenFields::richTextCovered.get(cell(row, column).pen.face) != 0;
    }

    // How many cells of the rows first..last carry the mark.
    int markedCells(int first, int last) const
    {
        int count = 0;
        for (int row = first; row <= last; ++row)
            for (int column = 0; column < terminal->columns; ++column)
                count += marked(row, column) ? 1 : 0;
        return count;
    }
};

inline std::string status(int id, std::string_view word, std::string_view terminator = "\x1b\\")
{
    return "\x1b]7404;a=e:i=" + std::to_string(id) + ":v=3:s=" + std::string(word) + std::string(terminator);
}

} // namespace RichTextTesting
