/*
 * Builds a terminal on a service table shared by all callers and feeds it bytes through the
 * pipeline.
 */
#pragma once

// A terminal whose services are the image store's and the sixel decoder's, for the media tests.

#include "media/MediaServices.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <memory>
#include <string_view>

namespace MediaTesting {

inline const Halcyrune::VT::Services& mediaServices()
{
    static const Halcyrune::VT::Services table = [] {
        // The inert table comes first, so services that the image installer doesn't set still have
        // an entry.
        Halcyrune::VT::Services filled = Halcyrune::VT::inertServices();
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    return table;
}

inline std::unique_ptr<Halcyrune::Terminal> mediaTerminal(int columns = 80, int rows = 24)
{
    auto terminal = std::make_unique<Halcyrune::Terminal>();
    Halcyrune::VT::useServices(*terminal, mediaServices());
    // The resize takes rows before columns, the reverse of this function's own parameters;
    // swapping them would compile and give an 80-row screen.
    Halcyrune::resize(*terminal, rows, columns, Halcyrune::Modes::ReflowMode::keepLines,
                      Halcyrune::Modes::AnchorMode::plain, Halcyrune::Modes::ResizeUrgency::complete);
    return terminal;
}

inline void feed(Halcyrune::Terminal& terminal, std::string_view bytes)
{
    Halcyrune::VT::processBytes(&terminal, bytes);
}

} // namespace MediaTesting
