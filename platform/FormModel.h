#pragma once
// What a form holds whatever draws it: its layout, its controls' state and its handlers. The
// portable Form keeps it (platform/Form.cpp); each backend draws it and is told of each change.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Form.h"

namespace tovu::platform::detail {

enum class ControlKind { Label, ProgressBar, Button };

struct Control {
  ControlKind kind = ControlKind::Label;
  Rect place{};
  std::string text{};
  bool autoSize = false;
  bool enabled = true;
  std::int64_t maximum = 100;  // a native bar's default range is 0..100
  std::int64_t position = 0;
  std::function<void()> onClick{};
  bool isCancel = false;
};

struct FormModel {
  FormLayout layout{};
  std::vector<Control> controls{};
  std::function<void()> onShow{};
  std::function<bool()> onCloseQuery{};
  bool closePosted = false;

  Control& at(Form::ControlId id) { return controls.at(static_cast<std::size_t>(id)); }
  const Control& at(Form::ControlId id) const { return controls.at(static_cast<std::size_t>(id)); }
};

// What of a control changed, for the backend to show.
enum class ControlChange { Text, Enabled, Range, Position };

// The backend's part of a form (beside its construction, its modal loop and postClose): the
// model it draws, and showing a change of control `id`.
FormModel& modelOf(Form::Impl& form);
const FormModel& modelOf(const Form::Impl& form);
void showChange(Form::Impl& form, Form::ControlId id, ControlChange change);

}  // namespace tovu::platform::detail
