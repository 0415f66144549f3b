// Control ids: every control of a dialog carries the id of its original
// dialog template as the "ctrlId" property, so that code and tests name a
// control by that id rather than by its position or object name.
#pragma once

#include <QWidget>

namespace qtsupport {

inline constexpr char kControlIdProperty[] = "ctrlId";

// Returns `control`, so that it can be used in the expression that creates it.
template <typename Control>
Control* WithControlId(Control* control, int id) {
  control->setProperty(kControlIdProperty, id);
  return control;
}

// The id of `control`, or -1 when it carries none.
int ControlId(const QWidget* control);

// The first descendant of `root` with id `id` that is a `Control`; nullptr
// when there is none.
QWidget* FindControlWidget(const QWidget* root, int id);
template <typename Control = QWidget>
Control* FindControl(const QWidget* root, int id) {
  return qobject_cast<Control*>(FindControlWidget(root, id));
}

}  // namespace qtsupport
