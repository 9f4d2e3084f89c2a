// The console form: its state drawn as one status line on standard error. On a terminal the
// line is redrawn in place, a few times a second at most; elsewhere (a log, a pipe) it is
// written once when the form is shown and once when it closes, so output stays small. Ctrl-C
// counts as a click on the enabled cancel button and, like the close box, asks to close.

#include "platform/Form.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/FormModel.h"
#include "platform/Timer.h"
#include "platform/posix/Console.h"
#include "platform/posix/EventLoopPosix.h"

namespace tovu::platform {
namespace {

using namespace std::chrono_literals;

// Shortest time between two redraws of the status line, so a fast transfer is not slowed.
constexpr std::chrono::milliseconds kRedrawInterval{250};
// Longest single wait of the modal loop; any event ends it earlier.
constexpr std::chrono::milliseconds kModalWait{1000};
// Characters inside the brackets of a progress bar.
constexpr int kBarWidth = 20;
// Characters of the block that moves through a marquee bar.
constexpr int kMarqueeBlock = 4;

using detail::Control;
using detail::ControlKind;

std::string percentText(std::int64_t position, std::int64_t maximum) {
  return std::to_string(maximum > 0 ? std::clamp<std::int64_t>(position * 100 / maximum, 0, 100)
                                    : 0) +
         "%";
}

std::string determinateBar(const Control& bar) {
  const std::int64_t filled =
      bar.maximum > 0
          ? std::clamp<std::int64_t>(bar.position * kBarWidth / bar.maximum, 0, kBarWidth)
          : 0;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
         percentText(bar.position, bar.maximum);
}

std::string marqueeBar(int step) {
  std::string inside(kBarWidth, ' ');
  const int start = step % (kBarWidth - kMarqueeBlock + 1);
  std::fill_n(inside.begin() + start, kMarqueeBlock, '=');
  return "[" + inside + "]";
}

}  // namespace

struct Form::Impl {
  explicit Impl(FormLayout formLayout)
      : model{.layout = std::move(formLayout)},
        redrawTimer(kRedrawInterval, [this] { onRedrawTimer(); }) {}

  detail::FormModel model;
  bool shown = false;
  const bool onTerminal = posix::standardErrorIsTerminal();
  Clock::time_point lastDrawn{};
  int marqueeStep = 0;
  std::string lastWrittenLine;
  Timer redrawTimer;  // draws a change that came too soon after the last drawing

  std::string statusLine() {
    std::string line = model.layout.caption;
    for (const Control& control : model.controls) {
      switch (control.kind) {
        case ControlKind::Label:
          if (!control.text.empty()) line += " " + control.text;
          break;
        case ControlKind::ProgressBar:
          line += " " + (control.maximum < 0 ? marqueeBar(marqueeStep++) : determinateBar(control));
          break;
        case ControlKind::Button:
          if (control.isCancel && control.enabled) line += " (Ctrl-C: " + control.text + ")";
          break;
      }
    }
    return posix::asOneLine(line);
  }

  void draw() {
    lastDrawn = Clock::now();
    redrawTimer.setEnabled(false);
    posix::drawStatusLine(statusLine());
  }

  // On a terminal: now, or once the redraw interval has passed since the last drawing.
  void changed() {
    if (!shown || !onTerminal) return;
    if (Clock::now() - lastDrawn >= kRedrawInterval) {
      draw();
    } else {
      redrawTimer.setEnabled(true);
    }
  }

  void onRedrawTimer() {
    if (shown && onTerminal) draw();
  }

  void writeLineOnce() {
    std::string line = statusLine();
    if (line == lastWrittenLine) return;
    posix::writeLine(line);
    lastWrittenLine = std::move(line);
  }

  void appear() {
    shown = true;
    if (onTerminal) {
      draw();
    } else {
      writeLineOnce();
    }
  }

  // The final state stays on screen (or in the log) below any message shown meanwhile.
  void disappear() {
    redrawTimer.setEnabled(false);
    if (onTerminal) {
      draw();
      posix::endStatusLine();
    } else {
      writeLineOnce();
    }
    shown = false;
  }

  // Ctrl-C: the cancel button's click, then a close as by the close box.
  void onInterrupt() {
    std::vector<Control>& controls = model.controls;
    const auto cancel = std::find_if(controls.begin(), controls.end(), [](const Control& c) {
      return c.kind == ControlKind::Button && c.isCancel && c.enabled && c.onClick;
    });
    if (cancel != controls.end()) {
      const auto onClick = cancel->onClick;  // the handler may change the controls
      onClick();
    }
    if (shown && (!model.onCloseQuery || model.onCloseQuery())) post();
  }

  void post() {
    model.closePosted = true;
    posix::wakeWaits();
  }
};

Form::Form(FormLayout layout) : impl_(std::make_unique<Impl>(std::move(layout))) {}

Form::~Form() = default;

namespace detail {

FormModel& modelOf(Form::Impl& form) { return form.model; }
const FormModel& modelOf(const Form::Impl& form) { return form.model; }

// Every change shows in the one status line.
void showChange(Form::Impl& form, Form::ControlId, ControlChange) { form.changed(); }

}  // namespace detail

// A handler's exception ends the modal loop and passes on to the caller, with the form's last
// state drawn.
void Form::showModal() {
  Impl& impl = *impl_;
  posix::installSignalHandlers();  // Ctrl-C must reach the form even without initApplication
  const posix::InterruptScope interrupt([&impl] { impl.onInterrupt(); });
  impl.appear();
  try {
    if (impl.model.onShow) impl.model.onShow();
    while (!impl.model.closePosted) {
      if (serveEvents(Clock::now() + kModalWait) == WaitResult::Quit) break;
    }
  } catch (...) {
    impl.disappear();
    impl.model.closePosted = false;
    throw;
  }
  impl.disappear();
  impl.model.closePosted = false;
}

void Form::postClose() { impl_->post(); }

}  // namespace tovu::platform
