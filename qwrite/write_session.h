// The work behind qwrite's buttons "接続", "切断", "書込み" and "全消去":
// connecting to the first board, turning the download file into a flash
// image, and erasing, programming and verifying the board's flash through
// the driver library, each step reported as a line of the window's log.
// Everything runs on the window's thread.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

#include "qcommon/usbq4170.h"
#include "qtsupport/message_box.h"
#include "qwrite/program_file.h"

namespace qwrite {

// What the session needs of its window.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // Empties the log box.
  virtual void ClearLog() = 0;
  // Appends `text` to the log box (line ends as "\r\n").
  virtual void Log(const QString& text) = 0;
  // A modal error box with `caption`; when it is closed, "\r\n### " and
  // the text are logged.
  virtual void ReportError(const QString& caption, const QString& text) = 0;
  // A question titled with the program's name; No is the default. True for Yes.
  virtual bool Ask(const QString& question, qtsupport::BoxIcon icon) = 0;
  // An information box titled with the program's name.
  virtual void Inform(const QString& text) = 0;
  // The buttons of the connected or disconnected state.
  virtual void ShowConnected(bool connected) = 0;
  // The write area as the radio buttons show it when a write starts.
  virtual WriteArea TakeAreaFromButtons() = 0;
};

inline const QString kStopLine = QStringLiteral("\r\n### 実行を停止しました。\r\n");

class WriteSession {
 public:
  explicit WriteSession(SessionView& view) : view_(view) {}
  // A board still connected is closed.
  ~WriteSession();
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;

  USBQ_HANDLE handle() const { return handle_; }
  bool connected() const { return handle_ != 0; }

  void ConnectBoard();
  void DisconnectBoard();
  // Writes the download file `downloadPath` of kind `kind` (SFormat or Binary).
  void WriteCommand(const QString& downloadPath, ProgramFileKind kind);
  void EraseAllCommand();
  // Erases the blocks the image needs, programs and verifies it; false (and
  // the user told, unless the arguments were unusable) on failure.
  bool ProgramFlash(std::span<const std::uint8_t> image, WriteArea area);

 private:
  // The echo test at the short time-out; on failure the board is closed and
  // the user told.
  bool BoardAnswers();
  void Disconnected();

  SessionView& view_;
  USBQ_HANDLE handle_ = 0;
};

}  // namespace qwrite
