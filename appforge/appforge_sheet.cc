#include "appforge_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "program_icon.h"
#include "qtsupport/about_box.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"

namespace appforge {
namespace {

// The about box's version text.
constexpr int kAboutVersionId = 1010;

}  // namespace

AppforgeSheet::AppforgeSheet(const CommandLine& commandLine, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Appforge"));
  setFont(qtsupport::DialogFont(qtsupport::kProportionalGothicFace, 9));
  setWindowIcon(ProgramIcon());
  setWindowFlags(windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

  pages_ = new QTabWidget(this);
  createPage_ = new CreatePage(pages_);
  createPage_->TakeCommandLine(commandLine);
  pages_->addTab(createPage_, QStringLiteral("作成"));
  testPage_ = new TestPage(pages_);
  pages_->addTab(testPage_, QStringLiteral("テスト"));
  // Each page's own default button is the sheet's while the page is shown.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    createPage_->createButton()->setDefault(index == 0);
    testPage_->connectButton()->setDefault(index == 1);
    if (index == 1) testPage_->PageActivated();
  });

  // A sheet without Apply and Help; OK is hidden and Cancel closes the program.
  auto* buttons = new QDialogButtonBox(this);
  auto* ok = qtsupport::WithControlId(new QPushButton(QStringLiteral("OK"), this), sheet_control::kOk);
  ok->setAutoDefault(false);
  ok->hide();
  QPushButton* quit = qtsupport::WithControlId(buttons->addButton(QDialogButtonBox::Cancel), sheet_control::kQuit);
  quit->setText(QStringLiteral("終了"));
  quit->setAutoDefault(false);
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);

  // The original's window-menu items; a window here cannot extend the
  // window manager's menu, so they are in the window's own context menu.
  minimizeAction_ = new QAction(kMinimizeItemText, this);
  connect(minimizeAction_, &QAction::triggered, this, &QWidget::showMinimized);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  aboutAction_ = new QAction(kAboutItemText, this);
  connect(aboutAction_, &QAction::triggered, this, &AppforgeSheet::ShowAbout);
  addActions({minimizeAction_, separator, aboutAction_});
  setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_, 1);
  layout->addWidget(buttons);
}

void AppforgeSheet::ShowAbout() {
  qtsupport::ShowAboutBox(this, {.caption = QStringLiteral("appforgeのﾊﾞｰｼﾞｮﾝ情報"),
                                 .productText = QStringLiteral("appforge"),
                                 .icon = ProgramIcon(),
                                 .versionTextId = kAboutVersionId});
}

}  // namespace appforge
