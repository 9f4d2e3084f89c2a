#pragma once
// The RAII types of the Windows backend, one per kind of handle: not copyable, movable, the
// invalid value fixed by the type. Closing keeps the thread's last error, so the code of a
// failure survives the cleanup that follows it.

#include <windows.h>

#include <utility>

namespace tovu::platform::win32 {

template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Value get() const { return value_; }
  bool valid() const { return value_ != Traits::invalid(); }
  Value release() { return std::exchange(value_, Traits::invalid()); }

  void reset(Value value = Traits::invalid()) {
    const Value old = std::exchange(value_, value);
    if (old == Traits::invalid()) return;
    const DWORD lastError = ::GetLastError();
    Traits::close(old);
    ::SetLastError(lastError);
  }

 private:
  Value value_ = Traits::invalid();
};

// Files and other kernel objects that CreateFileW-style calls hand out (invalid: -1).
struct FileHandleTraits {
  using Value = HANDLE;
  static Value invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Value handle) { ::CloseHandle(handle); }
};

// Events and other kernel objects whose calls report failure as null.
struct KernelObjectTraits {
  using Value = HANDLE;
  static Value invalid() { return nullptr; }
  static void close(Value handle) { ::CloseHandle(handle); }
};

struct WindowTraits {
  using Value = HWND;
  static Value invalid() { return nullptr; }
  static void close(Value window) { ::DestroyWindow(window); }
};

struct GdiObjectTraits {
  using Value = HGDIOBJ;
  static Value invalid() { return nullptr; }
  static void close(Value object) { ::DeleteObject(object); }
};

// Memory that FormatMessageW and similar calls allocate for the caller.
struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value invalid() { return nullptr; }
  static void close(Value memory) { ::LocalFree(memory); }
};

using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueKernelObject = UniqueResource<KernelObjectTraits>;
using UniqueWindow = UniqueResource<WindowTraits>;
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

// A window's device context, released to its window.
class WindowDeviceContext {
 public:
  explicit WindowDeviceContext(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~WindowDeviceContext() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDeviceContext(const WindowDeviceContext&) = delete;
  WindowDeviceContext& operator=(const WindowDeviceContext&) = delete;

  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a device context for the scope, then the previous one again.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
  ~SelectedObject() {
    if (previous_) ::SelectObject(dc_, previous_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace tovu::platform::win32
