// Helpers the Qt tests share.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QVariant>
#include <ostream>
#include <QWidget>
#include <filesystem>
#include <string>

#include "modal_driver.h"
#include "qtsupport/controls.h"
#include "qtsupport/message_box.h"

// Readable values in GoogleTest's messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QVariant& value, std::ostream* out) { PrintTo(value.toString(), out); }

namespace qttest {

// A text as a Qt widget shows it (line ends "\n").
inline QString Shown(const QString& text) { return qtsupport::DisplayText(text); }

inline std::string Std(const QString& text) { return text.toStdString(); }

inline QWidget* Control(const QWidget* root, int id) {
  QWidget* control = qtsupport::FindControl(root, id);
  EXPECT_NE(control, nullptr) << "no control " << id;
  return control;
}

// Waits (running the event loop) until the driver has taken every step.
inline void AwaitSteps(const ModalDriver& driver) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return driver.allStepsTaken(); }, 10000));
  QTest::qWait(20);  // the last window's own closing
}

// Types `path` into the name box of a file dialog, as a person may, and
// accepts it.
void ChooseInFileDialog(QWidget* fileDialog, const QString& path);

// Every character of the visible texts of `root`'s labels, buttons, group
// boxes and edit boxes that its font has no glyph for.
QString MissingGlyphs(const QWidget* root);

}  // namespace qttest
