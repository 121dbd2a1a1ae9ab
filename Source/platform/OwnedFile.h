#pragma once

#include <cstdio>
#include <memory>

namespace Halcyrune::PAL {

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};

// A stdio stream closed by its owner.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

} // namespace Halcyrune::PAL
