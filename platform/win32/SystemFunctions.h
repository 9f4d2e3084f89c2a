#pragma once
// What more than one part of the Windows backend needs of the system at start-up.

#include <windows.h>

namespace tovu::platform::win32 {

// Functions that older systems lack are looked up, not imported, so the program still starts
// there (SetDefaultDllDirectories needs Windows 8 or update KB2533623 on Windows 7). The system
// DLLs but KERNEL32 are delay-loaded, so one may not be loaded yet; it then comes from the system
// folder only (it stays loaded for the process's life, as a delay-loaded one would). nullptr
// where the system lacks the function.
template <class Function>
Function systemFunction(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (!handle) handle = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return handle
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(handle, name)))
             : nullptr;
}

// Registers the progress bar's and the standard controls' window classes (InitCommonControlsEx);
// throws SystemError when the system refuses.
void initCommonControls();

}  // namespace tovu::platform::win32
