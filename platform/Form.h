#pragma once
// A small modal form with labels, a progress bar and push buttons. Places and sizes are pixels at
// 96 dpi (scaled to the display). Windows: a real window with common controls; POSIX: drawn on
// standard error, where Ctrl-C counts as a click on the form's cancel button.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tovu::platform {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct FormLayout {
  std::string caption;  // UTF-8
  int clientWidth = 0;
  int clientHeight = 0;
  std::string fontName = "Tahoma";
  int fontHeight = -12;  // LOGFONT height at 96 dpi
};

class Form {
 public:
  using ControlId = int;

  explicit Form(FormLayout layout);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Controls are added before showModal. A label with autoSize grows with its text.
  ControlId addLabel(Rect place, std::string textUtf8, bool autoSize = false);
  ControlId addProgressBar(Rect place);
  // `isCancel`: Escape and (POSIX) Ctrl-C click this button when it is enabled.
  ControlId addButton(Rect place, std::string captionUtf8, std::function<void()> onClick,
                      bool isCancel = false);

  void setText(ControlId id, std::string textUtf8);
  void setEnabled(ControlId id, bool enabled);
  // A negative maximum switches the bar to a moving marquee (length unknown).
  void setProgressRange(ControlId id, std::int64_t maximum);
  void setProgressPosition(ControlId id, std::int64_t position);

  // Runs once the form is visible on screen.
  void setOnShow(std::function<void()> onShow);
  // Asked when the user closes the form (close box, Alt-F4); false keeps it open. Without a
  // handler the form closes. A close requested with postClose is never refused.
  void setOnCloseQuery(std::function<bool()> onCloseQuery);

  // Shows the form and serves the event loop until it is closed.
  void showModal();
  // Posts a close request; the modal loop ends when it is processed.
  void postClose();

  // Test and diagnostics aid: the current text of a control (UTF-8).
  std::string text(ControlId id) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovu::platform
