// The modal form: its loop, its texts, and (console backend) Ctrl-C as the cancel button.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "platform/Application.h"
#include "platform/Form.h"
#include "platform/Path.h"
#include "platform/Timer.h"

namespace tovu::platform {
namespace {

using namespace std::chrono_literals;

FormLayout testLayout() {
  return {.caption = "\xE5\x8F\x91\xE7\x8E\xB0\xE6\x9B\xB4\xE6\x96\xB0",
          .clientWidth = 436,
          .clientHeight = 107};
}

TEST(Form, ShowsRunsOnShowOnceAndServesTimersUntilAPostedClose) {
  Form form(testLayout());
  const Form::ControlId label = form.addLabel({248, 16, 4, 14}, "", true);
  const Form::ControlId bar = form.addProgressBar({8, 40, 417, 25});
  int shows = 0;
  int ticks = 0;
  Timer timer(20ms, [&] {
    ++ticks;
    form.setText(label, "\xE5\xB7\xB2\xE4\xB8\x8B\xE8\xBD\xBD " + std::to_string(ticks));
    form.setProgressPosition(bar, ticks * 10);
    if (ticks == 5) {
      timer.setEnabled(false);
      form.postClose();
    }
  });
  form.setOnShow([&] {
    ++shows;
    timer.setEnabled(true);
  });

  form.showModal();

  EXPECT_EQ(shows, 1);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(form.text(label), "\xE5\xB7\xB2\xE4\xB8\x8B\xE8\xBD\xBD 5");
}

// The close handler refuses every close, yet a close the program posts from within onShow ends
// the loop: it is never asked, and onShow ran once.
TEST(Form, ACloseRequestedWhileShowingEndsTheLoopAtOnce) {
  Form form(testLayout());
  int shows = 0;
  int closeQueries = 0;
  form.setOnCloseQuery([&] {
    ++closeQueries;
    return false;
  });
  form.setOnShow([&] {
    ++shows;
    form.postClose();
  });

  form.showModal();

  EXPECT_EQ(shows, 1);
  EXPECT_EQ(closeQueries, 0);
}

// Ctrl-C arrives as SIGINT; the form handles it from within its loop.
struct InterruptRun {
  int clicks = 0;
  int closeQueries = 0;
  bool closedByItself = false;
};

InterruptRun interruptWhileShown(bool cancelEnabled, bool allowClose) {
  initApplication();
  Form form(testLayout());
  InterruptRun run;
  const Form::ControlId cancel = form.addButton(
      {168, 72, 75, 25}, "\xE5\x8F\x96\xE3\x80\x80\xE6\xB6\x88", [&] { ++run.clicks; }, true);
  form.setEnabled(cancel, cancelEnabled);
  form.setOnCloseQuery([&] {
    ++run.closeQueries;
    return allowClose;
  });
  Timer interrupt(30ms, [&] {
    interrupt.setEnabled(false);
    std::raise(SIGINT);
  });
  bool closedByFallback = false;
  Timer fallbackClose(1000ms, [&] {
    closedByFallback = true;
    form.postClose();
  });
  form.setOnShow([&] {
    interrupt.setEnabled(true);
    fallbackClose.setEnabled(true);
  });
  form.showModal();
  run.closedByItself = !closedByFallback;
  return run;
}

TEST(Form, CtrlCClicksTheEnabledCancelButtonAndAsksToClose) {
  if (kPathSeparator != '/') GTEST_SKIP() << "Ctrl-C is the console form's cancel";
  struct Row {
    bool cancelEnabled, allowClose;
    int clicks;
    bool closedByItself;
  };
  const Row rows[] = {
      {true, true, 1, true},
      {true, false, 1, false},  // a refused close keeps the form until it posts its own
      {false, true, 0, true},
  };
  for (const Row& row : rows) {
    const InterruptRun run = interruptWhileShown(row.cancelEnabled, row.allowClose);
    const std::string input = "cancel enabled " + std::to_string(row.cancelEnabled) +
                              ", close allowed " + std::to_string(row.allowClose);
    EXPECT_EQ(run.clicks, row.clicks) << input;
    EXPECT_EQ(run.closeQueries, 1) << input;
    EXPECT_EQ(run.closedByItself, row.closedByItself) << input;
  }
}

}  // namespace
}  // namespace tovu::platform
