#include "ErrorDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {
std::mutex HandlerLock;
std::function<void(const std::string&)> Handler;

void ShowMessageBox(const std::string& Text) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // No widgets to show it with (a console run): say it where it can still be seen.
    std::fprintf(stderr, "Error: %s\n", Text.c_str());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(Text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}
}  // namespace

void ShowErrorDialog(const std::string& Text) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(HandlerLock);
    handler = Handler;
  }
  if (handler) {
    handler(Text);
  } else {
    ShowMessageBox(Text);
  }
}

std::function<void(const std::string&)> SetErrorDialogHandler(std::function<void(const std::string&)> NewHandler) {
  std::lock_guard lock(HandlerLock);
  return std::exchange(Handler, std::move(NewHandler));
}

}  // namespace platform
