/*
 * Reads and searches the control-id widget property.
 */
#include "qtsupport/controls.h"

namespace qtsupport {

int ControlId(const QWidget* control) {
  bool ok = false;
  const int id = control->property(kControlIdProperty).toInt(&ok);
  return ok ? id : -1;
}

QWidget* FindControlWidget(const QWidget* root, int id) {
  if (!root) return nullptr;
  // Searches all descendants; a search for -1 matches the first control without an id.
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (ControlId(child) == id) return child;
  }
  return nullptr;
}

}  // namespace qtsupport
