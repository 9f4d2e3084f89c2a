// What both backends share of a form: its controls' state and its handlers; the backends draw
// it, run its modal loop and are told of each change.

#include "platform/Form.h"

#include <utility>

#include "platform/FormModel.h"

namespace tovu::platform {
namespace {

Form::ControlId addControl(Form::Impl& form, detail::Control control) {
  std::vector<detail::Control>& controls = detail::modelOf(form).controls;
  controls.push_back(std::move(control));
  return static_cast<Form::ControlId>(controls.size() - 1);
}

}  // namespace

Form::ControlId Form::addLabel(Rect place, std::string textUtf8, bool autoSize) {
  return addControl(*impl_, {.kind = detail::ControlKind::Label,
                             .place = place,
                             .text = std::move(textUtf8),
                             .autoSize = autoSize});
}

Form::ControlId Form::addProgressBar(Rect place) {
  return addControl(*impl_, {.kind = detail::ControlKind::ProgressBar, .place = place});
}

Form::ControlId Form::addButton(Rect place, std::string captionUtf8, std::function<void()> onClick,
                                bool isCancel) {
  return addControl(*impl_, {.kind = detail::ControlKind::Button,
                             .place = place,
                             .text = std::move(captionUtf8),
                             .onClick = std::move(onClick),
                             .isCancel = isCancel});
}

void Form::setText(ControlId id, std::string textUtf8) {
  detail::Control& control = detail::modelOf(*impl_).at(id);
  if (control.text == textUtf8) return;
  control.text = std::move(textUtf8);
  detail::showChange(*impl_, id, detail::ControlChange::Text);
}

void Form::setEnabled(ControlId id, bool enabled) {
  detail::Control& control = detail::modelOf(*impl_).at(id);
  if (control.enabled == enabled) return;
  control.enabled = enabled;
  detail::showChange(*impl_, id, detail::ControlChange::Enabled);
}

void Form::setProgressRange(ControlId id, std::int64_t maximum) {
  detail::modelOf(*impl_).at(id).maximum = maximum;
  detail::showChange(*impl_, id, detail::ControlChange::Range);
}

void Form::setProgressPosition(ControlId id, std::int64_t position) {
  detail::Control& bar = detail::modelOf(*impl_).at(id);
  if (bar.position == position) return;
  bar.position = position;
  detail::showChange(*impl_, id, detail::ControlChange::Position);
}

void Form::setOnShow(std::function<void()> onShow) {
  detail::modelOf(*impl_).onShow = std::move(onShow);
}

void Form::setOnCloseQuery(std::function<bool()> onCloseQuery) {
  detail::modelOf(*impl_).onCloseQuery = std::move(onCloseQuery);
}

std::string Form::text(ControlId id) const { return detail::modelOf(*impl_).at(id).text; }

}  // namespace tovu::platform
