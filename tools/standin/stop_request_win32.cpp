#include "tools/standin/stop_request.h"

#include <windows.h>

namespace velkyn::standin {
namespace {

// Set by the console's control handler, which Windows calls on a thread of its own.
HANDLE g_stop = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    SetEvent(g_stop);
    // Closing the console ends the process when the handler returns: give the server time to stop.
    Sleep(2000);
    return TRUE;
}

} // namespace

void prepare_for_stop_request() {
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
    WaitForSingleObject(g_stop, INFINITE);
}

} // namespace velkyn::standin
