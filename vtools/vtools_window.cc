/*
 * Builds the launcher dialog, with one framed row per ToolRows entry (an icon button, a bold name
 * and a wrapped description) and a quit button that closes it. A tool button asks ToolCommandLine
 * for its command in the variant that variant() gives at click time. LaunchTool then starts that
 * command from the folder of the launcher's own file and either hands the process to reaper_ or
 * shows an error box. ownPath_ is read once at construction, so every launch uses the same folder.
 * The window's context menu carries the about item.
 */
#include "vtools_window.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "qtsupport/about_box.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "qtsupport/icons.h"
#include "qtsupport/message_box.h"

namespace vtools {
namespace {

using qtsupport::WithControlId;

struct ToolRow {
  int buttonId;
  const char* icon;  // file in the resource folder :/vtools/icons
  QString name;
  QString description;
  // When empty, the button's accessible name is the row's name instead.
  QString accessibleText;  // what the button's text would be; only its icon shows
};

// Built once on first use and shared by ToolIcon and BuildControls; the list's order is the rows'
// order on screen.
const QList<ToolRow>& ToolRows() {
  static const QList<ToolRow> rows{
      {control::kDeviceNumber, "device-number.svg", QStringLiteral("装置番号設定ツール"),
       QStringLiteral("装置番号を変更します。"), {}},
      {control::kFlashWriter, "flash-writer.svg", QStringLiteral("Q4170FlashWriter"),
       QStringLiteral("デバイスのフラッシュメモリにユーザーファームやデバッグモニタを書き込みます。"), {}},
      {control::kIniWriter, "ini-writer.svg", QStringLiteral("Q4170IniWriter"),
       QStringLiteral("ユーザーファームから読出し可能な設定情報を書き込みます。\n"
                      "設定情報はINIファイル形式のテキストで作成します。"),
       QStringLiteral("INI")},
      {control::kCalibration, "calibration.svg", QStringLiteral("アナログ入力校正ツール"),
       QStringLiteral("アナログ入力端子の校正を行います。\n対象デバイス：USBV-A0500"), {}},
      {control::kFirmwareUpdate, "firmware-update.svg", QStringLiteral("ファームウェア更新ツール"),
       QStringLiteral("デバイス上のマイコンにシステムファームウェアを書き込みます。\n"
                      "システムファームを更新する場合に使用します。"),
       {}},
  };
  return rows;
}

constexpr int kToolIconSize = 40;

}  // namespace

QIcon LauncherIcon() { return qtsupport::IconFromSvg(QStringLiteral(":/vtools/icons/vtools.svg")); }

// Linear search over the rows; an id with no row gives a null icon.
QIcon ToolIcon(int buttonId) {
  for (const ToolRow& row : ToolRows()) {
    if (row.buttonId == buttonId) return qtsupport::IconFromSvg(QStringLiteral(":/vtools/icons/") + QLatin1String(row.icon));
  }
  return {};
}

VtoolsWindow::VtoolsWindow(const QString& title, QWidget* parent)
    : QDialog(parent), title_(title), ownPath_(OwnProgramPath()) {
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  setFont(qtsupport::DialogFont(QStringLiteral("MS UI Gothic"), 9));
  setWindowIcon(LauncherIcon());
  // A missing or empty "-TITLE:" value leaves the caption as the default.
  if (title_.isEmpty()) title_ = kDefaultTitle;
  setWindowTitle(title_);
  BuildControls();

  // The original's window-menu item; a window here cannot extend the window
  // manager's menu, so the item is in the window's own context menu, as in
  // the other programs.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  aboutAction_ = new QAction(kAboutItemText, this);
  connect(aboutAction_, &QAction::triggered, this, &VtoolsWindow::ShowAbout);
  addActions({separator, aboutAction_});
  // Right-clicking the dialog shows its actions, here a separator followed by the about item.
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // The calibration tool serves variant A's analog inputs only.
  qtsupport::FindControl(this, control::kCalibration)->setEnabled(variant() == Variant::A);
}

void VtoolsWindow::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(6);
  QFont nameFont = font();
  nameFont.setBold(true);
  for (const ToolRow& row : ToolRows()) {
    auto* group = new QGroupBox(this);
    auto* button = WithControlId(new QPushButton(group), row.buttonId);
    button->setIcon(ToolIcon(row.buttonId));
    button->setIconSize(QSize(kToolIconSize, kToolIconSize));
    // 54 by 54 pixels, leaving 7 pixels around the 40-pixel icon on each side.
    button->setFixedSize(kToolIconSize + 14, kToolIconSize + 14);
    // Keeps a focused tool button from taking the default role, so Enter still goes to the quit
    // button set default below.
    button->setAutoDefault(false);
    button->setAccessibleName(row.accessibleText.isEmpty() ? row.name : row.accessibleText);
    // The id is captured by value, while variant() is read only when the button is clicked.
    const int buttonId = row.buttonId;
    connect(button, &QPushButton::clicked, this, [this, buttonId] { LaunchTool(ToolCommandLine(buttonId, variant())); });

    auto* name = new QLabel(row.name, group);
    name->setFont(nameFont);
    auto* description = new QLabel(row.description, group);
    description->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(name);
    texts->addWidget(description);
    texts->addStretch();
    auto* line = new QHBoxLayout(group);
    line->setContentsMargins(8, 6, 8, 6);
    line->addWidget(button, 0, Qt::AlignTop);
    line->addSpacing(8);
    line->addLayout(texts, 1);
    layout->addWidget(group);
  }
  auto* quit = WithControlId(new QPushButton(QStringLiteral("終了"), this), control::kQuit);
  quit->setDefault(true);
  // reject closes the dialog, which ends exec in main.
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(quit);
  layout->addLayout(bottom);
  // Only the width is fixed; the height follows the rows' layout.
  setFixedWidth(440);
}

void VtoolsWindow::ShowAbout() {
  qtsupport::ShowAboutBox(this, {.caption = QStringLiteral("バージョン情報"),
                                 .productText = QStringLiteral("USBV Series Configuration Tools"),
                                 .icon = LauncherIcon(),
                                 .versionTextId = control::kAboutVersion});
}

void VtoolsWindow::LaunchTool(const QString& commandLine) {
  // The tools lie beside the launcher's file on disk, whatever name the
  // launcher has or was started under.
  const StartedTool tool = StartTool(ownPath_.parent_path(), commandLine.toStdString());
  // StartTool reports failure as pid -1, for example when ownPath_ is empty or the tool file is
  // missing. Only a real child is handed to the reaper.
  if (tool.pid > 0) {
    reaper_.Watch(tool.pid);
    return;
  }
  // The message names the full command line that could not be started.
  qtsupport::ShowMessage(this, qtsupport::ProgramName(), commandLine + QStringLiteral(" が起動できませんでした。"),
                         qtsupport::BoxIcon::Error);
}

}  // namespace vtools
