// Linked on purpose without keeping the stubs of its delay-loaded functions (see
// cmake/delay-link.sh): on i686 the one it calls starts out 0, which the delay-import check of
// the release tests must report. It is inspected, never run.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return ::MessageBoxW(nullptr, L"never shown", L"", MB_OK) == IDOK ? 0 : 1;
}
