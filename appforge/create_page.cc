/*
 * Lays out the Create page: two path edits with browse buttons, four information edits and a
 * Create button. Choosing a program file also fills the map path, as TakeCommandLine does from the
 * command line. Create checks the required entries, asks for the output file, then calls
 * BuildAtfFile with the plain type and reports the result in a message box. StoreCreateAttempt
 * runs with the author after a failed check or a finished build, but not when the save dialog is
 * cancelled.
 */
#include "create_page.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "appforge/atf_builder.h"
#include "appforge/atf_format.h"
#include "appforge/number_text.h"
#include "program_icon.h"
#include "qtsupport/controls.h"
#include "qtsupport/file_dialog.h"
#include "qtsupport/message_box.h"
#include "settings.h"

namespace appforge {
namespace {

using qtsupport::WithControlId;
namespace control = create_control;

const QString kNoMapFile = QStringLiteral("マップファイルが選択されていません。");
const QString kNoProgramFile = QStringLiteral("プログラムファイルが選択されていません。");
const QString kNoFirmwareVersion = QStringLiteral("要求するサービスのバージョンが入力されていません。");
const QString kCreated = QStringLiteral("正常にファイルが作成されました。");
const QString kHalfWidth31 = QStringLiteral("半角31文字以内");

void PutPath(QLineEdit* edit, const QString& path) {
  edit->setText(path);
  edit->end(false);  // caret after the last character, scrolled into view
}

// QFile::encodeName gives the file system's 8-bit bytes for the path, from which
// std::filesystem::path is built.
std::filesystem::path FileSystemPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString BuildFailureMessage(std::int32_t result) {
  // kBuildNoKey has no case and gets the generic default text; this page always builds type
  // kAtfPlain.
  switch (result) {
    case kBuildOk: return {};
    case kBuildFileError: return QStringLiteral("ファイルのオープン、または、作成に失敗しました。");
    case kBuildMapError: return QStringLiteral("マップファイルのフォーマットにエラーがあります。");
    case kBuildProgramError: return QStringLiteral("プログラムファイルにエラーがあります。");
    case kBuildMemoryError: return QStringLiteral("メモリの確保に失敗しました。");
    case kBuildEncryptError: return QStringLiteral("暗号化でエラーが発生しました。");
    default: return QStringLiteral("エラーが発生しました。");  // -5, 0x80000000
  }
}

CreatePage::CreatePage(QWidget* parent) : QWidget(parent) {
  BuildControls();
  // Must follow BuildControls, which creates author_; the author field starts with
  // ReadManufacture's text.
  author_->setText(ReadManufacture());
}

void CreatePage::BuildControls() {
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* intro = new QGroupBox(QStringLiteral("Appforge - 作成"), this);
  auto* introText = new QLabel(QStringLiteral(
      "ATFファイルを作成します。\n\nSフォーマットのプログラムファイルとマップファイルを選択し、「作成」ボタンを押してください。"
      "マップファイルは「YCH8」で出力されたものが必要です。"), intro);
  introText->setWordWrap(true);
  auto* introRow = new QHBoxLayout(intro);
  introRow->addWidget(icon, 0, Qt::AlignTop);
  introRow->addWidget(introText, 1);

  auto fileGroup = [this](const QString& title, QLineEdit*& edit, int editId, int buttonId) {
    auto* group = new QGroupBox(title, this);
    edit = WithControlId(new QLineEdit(group), editId);
    auto* browse = WithControlId(new QPushButton(QStringLiteral("参照"), group), buttonId);
    // Kept from becoming the default button when focused, so Create stays the default.
    browse->setAutoDefault(false);
    auto* row = new QHBoxLayout(group);
    row->addWidget(edit, 1);
    row->addWidget(browse);
    return std::pair{group, browse};
  };
  auto [programGroup, browseProgram] =
      fileGroup(QStringLiteral("プログラムファイル(Sフォーマット)"), programFile_, control::kProgramFile, control::kBrowseProgram);
  auto [mapGroup, browseMap] = fileGroup(QStringLiteral("マップファイル"), mapFile_, control::kMapFile, control::kBrowseMap);
  connect(browseProgram, &QPushButton::clicked, this, &CreatePage::ChooseProgramFile);
  connect(browseMap, &QPushButton::clicked, this, &CreatePage::ChooseMapFile);

  auto* info = new QGroupBox(QStringLiteral("管理情報"), this);
  auto* grid = new QGridLayout(info);
  auto row = [&](int at, const QString& label, int id, const QString& note) {
    auto* edit = WithControlId(new QLineEdit(info), id);
    grid->addWidget(new QLabel(label, info), at, 0);
    grid->addWidget(edit, at, 1);
    grid->addWidget(new QLabel(note, info), at, 2);
    return edit;
  };
  description_ = row(0, QStringLiteral("プログラムの説明"), control::kDescription, kHalfWidth31);
  author_ = row(1, QStringLiteral("作成者"), control::kAuthor, kHalfWidth31);
  programVersion_ = row(2, QStringLiteral("プログラムのバージョン"), control::kProgramVersion,
                        QStringLiteral("32ビット,16進入力(例 0001000A),内容任意"));
  requiredFirmwareVersion_ = row(3, QStringLiteral("要求するファームウェアバージョン"), control::kRequiredFirmwareVersion,
                                 QStringLiteral("32ビット,16進入力(例 00010000)"));
  // The same default as the command-line tool's --firmware-version.
  requiredFirmwareVersion_->setText(QStringLiteral("00030000"));
  grid->setColumnStretch(1, 1);

  create_ = WithControlId(new QPushButton(QStringLiteral("作成"), this), control::kCreate);
  create_->setDefault(true);
  connect(create_, &QPushButton::clicked, this, &CreatePage::Create);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(create_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(programGroup);
  layout->addWidget(mapGroup);
  layout->addWidget(info);
  layout->addLayout(bottom);
  layout->addStretch();
}

void CreatePage::TakeCommandLine(const CommandLine& commandLine) {
  if (commandLine.programFile.isEmpty()) return;
  PutPath(programFile_, commandLine.programFile);
  PutPath(mapFile_, commandLine.mapFile);
}

void CreatePage::ChooseProgramFile() {
  const auto path = qtsupport::ChooseFileToOpen(
      this, {.filter = kProgramFilter, .defaultSuffix = QStringLiteral("s"), .defaultName = {}});
  if (!path) return;
  PutPath(programFile_, *path);
  // A newly chosen program always replaces the map path, even one chosen by hand before:
  // "work/app.s" gives "work/app.map".
  PutPath(mapFile_, MapPathFor(*path));
}

void CreatePage::ChooseMapFile() {
  const auto path =
      qtsupport::ChooseFileToOpen(this, {.filter = kMapFilter, .defaultSuffix = QStringLiteral("map"), .defaultName = {}});
  if (path) PutPath(mapFile_, *path);
}

void CreatePage::ShowMessage(const QString& text, bool information) {
  qtsupport::ShowMessage(this, qtsupport::ProgramName(), text,
                         information ? qtsupport::BoxIcon::Information : qtsupport::BoxIcon::None);
}

void CreatePage::Create() {
  const QString programPath = programFile_->text();
  const QString mapPath = mapFile_->text();
  const QString description = description_->text();
  const QString author = author_->text();

  // Checked in this order, so only the first missing entry is reported; the program version may be
  // left empty.
  const QString* failedCheck = programPath.isEmpty()                        ? &kNoProgramFile
                               : mapPath.isEmpty()                          ? &kNoMapFile
                               : requiredFirmwareVersion_->text().isEmpty() ? &kNoFirmwareVersion
                                                                            : nullptr;
  if (failedCheck) {
    ShowMessage(*failedCheck);
    // A failed check still stores the author, with an empty output path.
    StoreCreateAttempt(author, QString());
    return;
  }
  // ReadHexNumber is lenient: "0x0001000A" gives 0x1000A, "12G4" stops at 'G' and gives 0x12, an
  // empty program version gives 0, and more than eight digits saturate at 0xFFFFFFFF.
  const std::uint32_t requiredFirmwareVersion = ReadHexNumber(requiredFirmwareVersion_->text().toStdString());
  const std::uint32_t programVersion = ReadHexNumber(programVersion_->text().toStdString());

  const auto output = qtsupport::ChooseFileToSave(
      this, {.filter = kAtfFilter,
             .defaultSuffix = QStringLiteral("atf"),
             .defaultName = QFileInfo(programPath).completeBaseName() + QStringLiteral(".atf")});
  // Cancelling the save dialog ends with no message and without storing the attempt.
  if (!output) return;

  // The texts are converted to the local 8-bit encoding; these arrays live to the end of Create,
  // and the request is built from their data pointers and sizes.
  const QByteArray descriptionBytes = description.toLocal8Bit();
  const QByteArray authorBytes = author.toLocal8Bit();
  const std::int32_t result = BuildAtfFile({
      .programPath = FileSystemPath(programPath),
      .mapPath = FileSystemPath(mapPath),
      .outputPath = FileSystemPath(*output),
      .description = {descriptionBytes.constData(), static_cast<std::size_t>(descriptionBytes.size())},
      .author = {authorBytes.constData(), static_cast<std::size_t>(authorBytes.size())},
      .programVersion = programVersion,
      .requiredFirmwareVersion = requiredFirmwareVersion,
      .type = kAtfPlain,
      .key = {},
  });
  if (result == kBuildOk) {
    ShowMessage(kCreated, true);
  } else {
    ShowMessage(BuildFailureMessage(result));
  }
  // Stored whether or not the build succeeded, with the chosen output path.
  StoreCreateAttempt(author, *output);
}

}  // namespace appforge
