// The Test page of appforge's sheet (dialog 133, caption "テスト"): connect
// to a board, download an ATF file, send user commands to the program and
// watch the bytes the board sends back.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "qcommon/usbq4170.h"

namespace appforge {

namespace test_control {
inline constexpr int kFileName = 1011;
inline constexpr int kBrowse = 1012;
inline constexpr int kConnect = 1013;
inline constexpr int kDisconnect = 1014;
inline constexpr int kDownload = 1015;
inline constexpr int kSend = 1016;
inline constexpr int kCommand = 1017;
inline constexpr int kParam1 = 1018;
inline constexpr int kParam2 = 1019;
inline constexpr int kReceived = 1020;
inline constexpr int kInformation = 1021;
}  // namespace test_control

// The open flags of the page's connection: any interface, normal mode.
inline constexpr std::uint32_t kTestOpenFlags = 0xFF000001;
// Received bytes are taken one per tick.
inline constexpr int kReceiveTickMs = 100;
// The received edit keeps at most this many characters (the limit of the
// original's edit control); when a text would pass it, the older half goes.
inline constexpr qsizetype kReceivedLimit = 30000;

class TestPage : public QWidget {
  Q_OBJECT

 public:
  explicit TestPage(QWidget* parent = nullptr);
  // Ends a connection: the board's program is stopped and the handle closed.
  ~TestPage() override;

  // Each time the page is shown: the file built last is proposed.
  void PageActivated();
  QPushButton* connectButton() const { return connect_; }
  bool connected() const { return handle_ != 0; }

  // Appends to the received edit; an empty text empties it.
  void AppendReceived(const QString& text);
  void setReceivedLimit(qsizetype limit) { receivedLimit_ = limit; }

 private:
  void BuildControls();
  void Connect();
  void Disconnect();
  void ShowState();
  void TakeOneByte();
  void Send();
  void Download();
  void Browse();
  void ShowInformation();
  void ShowMessage(const QString& text, bool information = false);

  USBQ_HANDLE handle_ = 0;
  QTimer timer_;
  qsizetype receivedLimit_ = kReceivedLimit;

  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* download_ = nullptr;
  QLineEdit* command_ = nullptr;
  QLineEdit* param1_ = nullptr;
  QLineEdit* param2_ = nullptr;
  QLineEdit* fileName_ = nullptr;
  QPlainTextEdit* received_ = nullptr;
};

}  // namespace appforge
