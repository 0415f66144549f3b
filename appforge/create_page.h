// The Create page of appforge's sheet (dialog 102, caption "作成"): the
// program and map files, the management information, and "作成", which
// builds the ATF file.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>

#include "command_line.h"

namespace appforge {

// The control ids of dialog 102.
namespace create_control {
inline constexpr int kProgramFile = 1000;
inline constexpr int kBrowseProgram = 1001;
inline constexpr int kMapFile = 1002;
inline constexpr int kBrowseMap = 1003;
inline constexpr int kCreate = 1004;
inline constexpr int kProgramVersion = 1005;
inline constexpr int kDescription = 1006;
inline constexpr int kAuthor = 1007;
inline constexpr int kRequiredFirmwareVersion = 1008;
}  // namespace create_control

inline const QString kProgramFilter =
    QStringLiteral("Sフォーマット (*.s;*.mot)|*.s;*.mot|全てのファイル (*.*)|*.*||");
inline const QString kMapFilter = QStringLiteral("マップファイル (*.map)|*.map|全てのファイル (*.*)|*.*||");
inline const QString kAtfFilter = QStringLiteral("ATFファイル (*.atf)|*.atf||");

// The message of a build result (0x80000000 included, so that the user
// learns that no file was made); empty for success.
QString BuildFailureMessage(std::int32_t result);

class CreatePage : public QWidget {
  Q_OBJECT

 public:
  explicit CreatePage(QWidget* parent = nullptr);

  // The command line's files, as a person would have chosen them.
  void TakeCommandLine(const CommandLine& commandLine);

  void Create();
  QPushButton* createButton() const { return create_; }

 private:
  void BuildControls();
  void ChooseProgramFile();
  void ChooseMapFile();
  void ShowMessage(const QString& text, bool information = false);

  QLineEdit* programFile_ = nullptr;
  QLineEdit* mapFile_ = nullptr;
  QLineEdit* description_ = nullptr;
  QLineEdit* author_ = nullptr;
  QLineEdit* programVersion_ = nullptr;
  QLineEdit* requiredFirmwareVersion_ = nullptr;
  QPushButton* create_ = nullptr;
};

}  // namespace appforge
