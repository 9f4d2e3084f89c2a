#pragma once
// Process-wide start-up of the platform layer. Windows: DLLs from the system folder only
// (SetDefaultDllDirectories), DPI awareness, the common controls (InitCommonControlsEx);
// POSIX: the signal handlers of the event loop.

namespace tovu::platform {

// Windows: DLLs load from the system folder only, common controls and Winsock initialised.
// POSIX: signal handling for the console form. Call first thing in the entry: on Windows nothing
// but KERNEL32 may be used before it (the other system DLLs load at their first call).
void initApplication();

}  // namespace tovu::platform
