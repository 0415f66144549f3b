// The launcher's window (dialog 102): five rows, each an icon button that
// starts one configuration tool with the command line of the product
// variant the launcher was started for, a name line and a description;
// "終了"; the about box from the window menu.
#pragma once

#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <filesystem>

#include "command_line.h"
#include "tool_start.h"

namespace vtools {

namespace control {
inline constexpr int kAboutVersion = 1000;  // in the about box
}  // namespace control

inline const QString kAboutItemText = QStringLiteral("バージョン情報(&A)...");

// The launcher's own icon and the tool buttons' icons, drawn from the
// program's built-in SVG resources.
QIcon LauncherIcon();
QIcon ToolIcon(int buttonId);

class VtoolsWindow : public QDialog {
 public:
  // `title` is the "-TITLE:" value; empty gives the caption "vtools".
  explicit VtoolsWindow(const QString& title, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  Variant variant() const { return VariantOf(title_); }
  // The action of the window-menu item "バージョン情報(&A)...".
  QAction* aboutAction() const { return aboutAction_; }
  const ChildReaper& reaper() const { return reaper_; }

  void ShowAbout();
  // Starts the tool of `commandLine` from the launcher's folder; when it
  // cannot be started, says so in a box that names the command line.
  void LaunchTool(const QString& commandLine);

 private:
  void BuildControls();

  QString title_;
  std::filesystem::path ownPath_;
  ChildReaper reaper_;
  QAction* aboutAction_ = nullptr;
};

}  // namespace vtools
