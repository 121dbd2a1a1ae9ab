#pragma once

namespace Halcyrune::PAL {

// Copies HOME, or when it is unset or empty the passwd entry's home directory, with its terminator
// into buffer. Returns its length, or -1 when there is none or it does not fit.
int systemHomeDirectory(char* buffer, int size);

} // namespace Halcyrune::PAL
