// The form's modal loop: how it ends, and that it can be shown again afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/Form.h"
#include "platform/Timer.h"

namespace tovu::platform {
namespace {

using namespace std::chrono_literals;

FormLayout layout() { return {.caption = "FormLoopTest", .clientWidth = 200, .clientHeight = 80}; }

TEST(FormLoop, AHandlersFailureEndsTheLoopAndTheFormCanBeShownAgain) {
  struct Row {
    const char* thrower;
    bool fromTimer;
  };
  // A failure in onShow and one in a timer handler reach the loop by different ways; both must
  // come out of showModal with their text intact.
  for (const Row row : {Row{"onShow", false}, Row{"a timer", true}}) {
    Form form(layout());
    const Form::ControlId label = form.addLabel({8, 8, 100, 14}, "before");
    Timer failing(20ms, [&] {
      // Switched off before the throw, which skips whatever follows; left on, the timer could
      // throw again during the second showing.
      failing.setEnabled(false);
      throw std::runtime_error(row.thrower);
    });
    form.setOnShow([&] {
      if (!row.fromTimer) throw std::runtime_error(row.thrower);
      failing.setEnabled(true);
    });
    try {
      form.showModal();
      ADD_FAILURE() << row.thrower << ": the loop ended without the failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), row.thrower);
    }

    int shows = 0;
    // Replaces the failing handler on the same form, so the second showing tests what the first
    // failure left behind.
    form.setOnShow([&] {
      ++shows;
      form.setText(label, "again");
      form.postClose();
    });
    form.showModal();
    EXPECT_EQ(shows, 1) << row.thrower;
    EXPECT_EQ(form.text(label), "again") << row.thrower;
  }
}

TEST(FormLoop, AProgramsOwnCloseIsNeverRefused) {
  Form form(layout());
  int queries = 0;
  // Would refuse any close it was asked about. The timer posts just one, so the loop ends only
  // because a posted close skips this query.
  form.setOnCloseQuery([&] {
    ++queries;
    return false;
  });
  Timer close(50ms, [&] {
    close.setEnabled(false);
    form.postClose();
  });
  form.setOnShow([&] { close.setEnabled(true); });
  form.showModal();
  EXPECT_EQ(queries, 0);
}

}  // namespace
}  // namespace tovu::platform
