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
TErrorDialog Handler;
}  // namespace

void ShowMessageBox(const std::string& Text) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "Error: %s\n", Text.c_str());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(Text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void ShowErrorDialog(const std::string& Text) {
  TErrorDialog handler;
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

TErrorDialog SetErrorDialogHandler(TErrorDialog NewHandler) {
  std::lock_guard lock(HandlerLock);
  return std::exchange(Handler, std::move(NewHandler));
}

}  // namespace platform
