/*
 * Shows an error as a critical, application-modal message box, or prints it when the process has
 * no widgets.
 */
#include "ErrorDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace platform {

void ShowMessageBox(const std::string& Text) {
  // A plain QCoreApplication, or none at all, cannot show widgets.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "Error: %s\n", Text.c_str());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(Text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace platform
