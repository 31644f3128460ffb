// Waiting for the stand-alone server to be told to stop: SIGINT or SIGTERM on Linux, Ctrl+C, Ctrl+Break
// or the console closing on Windows. Called from main only.
#pragma once

namespace velkyn::standin {

// Must run before any other thread starts (on Linux the threads inherit the blocked stop signals, so
// only the waiting thread receives them).
void prepare_for_stop_request();

// Returns once a stop is asked for.
void wait_for_stop_request();

} // namespace velkyn::standin
