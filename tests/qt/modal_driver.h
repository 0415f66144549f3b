// Answers the modal windows that a test's action opens, one step per window,
// as a person would: the test queues the steps, then runs the action (a
// click, an exported dialog function), which returns once every window it
// opened has been closed. A window that appears with no step left is
// recorded and closed, so that a test fails rather than hangs.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace qttest {

// What a message box showed.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class ModalDriver : public QObject {
  Q_OBJECT

 public:
  using Step = std::function<void(QWidget* window)>;

  ModalDriver();
  ~ModalDriver() override;

  // The next modal window that becomes active is handed to `step`. A
  // window that becomes active again after a window above it closed
  // counts as a new one.
  ModalDriver& Then(Step step);

  // Records a message box and presses `button`.
  ModalDriver& Answer(QMessageBox::StandardButton button);
  // Clicks the button with control id `id` of the window.
  ModalDriver& Press(int id);
  // Sends a key press to the window.
  ModalDriver& Key(Qt::Key key);

  bool allStepsTaken() const { return steps_.empty(); }
  // Message boxes answered with Answer, in order.
  const QList<SeenBox>& boxes() const { return boxes_; }
  // Titles and texts of windows that came when no step was left.
  const QStringList& unexpected() const { return unexpected_; }

 private:
  void Poll();

  QTimer timer_;
  std::deque<Step> steps_;
  QPointer<QWidget> current_;
  QList<SeenBox> boxes_;
  QStringList unexpected_;
};

SeenBox Describe(const QMessageBox* box);

}  // namespace qttest
