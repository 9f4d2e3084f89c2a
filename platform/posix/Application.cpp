// Start-up of the POSIX backend: Ctrl-C and SIGTERM become events of the loop.

#include "platform/Application.h"

#include "platform/posix/EventLoopPosix.h"

namespace tovu::platform {

void initApplication() { posix::installSignalHandlers(); }

}  // namespace tovu::platform
