// appforge's main window: a sheet of two pages, Create ("作成") and Test
// ("テスト"), with "終了" to close it. Destroying the sheet ends the Test
// page's connection, however the program ends.
#pragma once

#include <QAction>
#include <QDialog>
#include <QTabWidget>

#include "command_line.h"
#include "create_page.h"
#include "test_page.h"

namespace appforge {

namespace sheet_control {
inline constexpr int kOk = 1;    // hidden, as the sheet has no OK
inline constexpr int kQuit = 2;  // the sheet's Cancel, relabelled "終了"
}  // namespace sheet_control

inline const QString kAboutItemText = QStringLiteral("appforge のﾊﾞｰｼﾞｮﾝ情報(&A)...");
inline const QString kMinimizeItemText = QStringLiteral("最小化(&N)");

class AppforgeSheet : public QDialog {
  Q_OBJECT

 public:
  explicit AppforgeSheet(const CommandLine& commandLine, QWidget* parent = nullptr);

  QTabWidget* pages() const { return pages_; }
  CreatePage* createPage() const { return createPage_; }
  TestPage* testPage() const { return testPage_; }
  // The window-menu items, which live in the window's context menu here.
  QAction* minimizeAction() const { return minimizeAction_; }
  QAction* aboutAction() const { return aboutAction_; }

  void ShowAbout();

 private:
  QTabWidget* pages_ = nullptr;
  CreatePage* createPage_ = nullptr;
  TestPage* testPage_ = nullptr;
  QAction* minimizeAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
};

}  // namespace appforge
