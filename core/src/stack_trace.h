// The calls that led to a point in the program, as text for a debug message (one frame a line, the
// innermost first). Any thread.
#pragma once

#include <string>

namespace velkyn::core {

// The caller's stack without the innermost `skip` frames (this function's own is never included); empty
// where the platform gives none.
std::string capture_stack_trace(int skip = 0);

} // namespace velkyn::core
