/*
 * Drives a test's modal windows from a 5 ms timer: each poll takes the active modal widget and,
 * when it differs from the one handled last, hands it to the next queued step, or records and
 * closes it when no step is left. Answer, Press and Key are ready-made steps queued through Then,
 * and Answer also fills the list of seen boxes. Steps run from a queued call rather than inside
 * the poll, so that a nested modal loop a step starts keeps the timer firing. A driver must exist
 * before the action that opens the windows.
 */
#include "modal_driver.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QTest>

#include "qtsupport/controls.h"

namespace qttest {

SeenBox Describe(const QMessageBox* box) {
  // Buttons are listed in the box's own order as standard buttons; defaultButton stays NoButton
  // when the box has no default.
  SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}, QMessageBox::NoButton};
  for (QAbstractButton* button : box->buttons()) seen.buttons << box->standardButton(button);
  if (box->defaultButton()) seen.defaultButton = box->standardButton(box->defaultButton());
  return seen;
}

ModalDriver::ModalDriver() {
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  timer_.start(5);
}

ModalDriver::~ModalDriver() = default;

ModalDriver& ModalDriver::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

ModalDriver& ModalDriver::Answer(QMessageBox::StandardButton button) {
  return Then([this, button](QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    // A window that is not a message box is recorded and closed so that the action can return
    // rather than hang.
    if (!box) {
      unexpected_ << QStringLiteral("not a message box: ") + window->windowTitle();
      window->close();
      return;
    }
    boxes_ << Describe(box);
    if (QAbstractButton* chosen = box->button(button)) {
      chosen->click();
    } else {
      unexpected_ << QStringLiteral("box without the button asked for: ") + box->text();
      // Rejecting closes the box without choosing any of its buttons.
      box->reject();
    }
  });
}

ModalDriver& ModalDriver::Press(int id) {
  return Then([this, id](QWidget* window) {
    if (auto* button = qtsupport::FindControl<QAbstractButton>(window, id)) {
      button->click();
    } else {
      unexpected_ << QStringLiteral("no button %1 in %2").arg(id).arg(window->windowTitle());
      window->close();
    }
  });
}

ModalDriver& ModalDriver::Key(Qt::Key key) {
  return Then([key](QWidget* window) { QTest::keyClick(window, key); });
}

void ModalDriver::Poll() {
  QWidget* window = QApplication::activeModalWidget();
  // A window already handed to a step is skipped until another window has been active, so each
  // activation gets one step; current_ is a QPointer and clears if the window is destroyed.
  if (!window || window == current_) return;
  current_ = window;
  if (steps_.empty()) {
    QString description = window->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(window)) description += QStringLiteral(": ") + box->text();
    unexpected_ << description;
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
      dialog->reject();
    } else {
      window->close();
    }
    return;
  }
  Step step = std::move(steps_.front());
  steps_.pop_front();
  // Run from the event loop rather than from this timer's slot: a step that
  // opens another modal window runs a nested loop, in which this timer
  // must keep firing.
  QMetaObject::invokeMethod(
      this, [step = std::move(step), target = QPointer<QWidget>(window)] {
        // The window may be gone by the time the queued call runs, so the step is skipped when the
        // QPointer has cleared.
        if (target) step(target);
      },
      Qt::QueuedConnection);
}

}  // namespace qttest
