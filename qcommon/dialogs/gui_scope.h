// The library's dialogs need a QApplication. The Qt programs have one; a
// program without Qt that calls a dialog function gets one for the length
// of the call.
#pragma once

#include <QApplication>
#include <memory>

namespace qcommon {

class GuiScope {
 public:
  GuiScope();
  ~GuiScope();
  GuiScope(const GuiScope&) = delete;
  GuiScope& operator=(const GuiScope&) = delete;

 private:
  std::unique_ptr<QApplication> ownApplication_;
};

}  // namespace qcommon
