// The counterpart of the launcher in the planted-DLL scenario: a program that imports USER32,
// COMCTL32 and SHELL32 when it is loaded, as most programs do, and never calls them. The
// dependencies those DLLs pull in before main runs show whether this Wine would load a planted
// DLL at all.

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

int main(int argc, char** /*argv*/) {
  if (argc > 1000) {  // never: only the imports matter
    ::InitCommonControls();
    ::ShellExecuteW(nullptr, nullptr, nullptr, nullptr, nullptr, SW_SHOW);
    return ::GetSystemMetrics(SM_CXSCREEN);
  }
  return 0;
}
