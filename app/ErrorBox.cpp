/*
 * Shows Text in a critical, application-modal message box and blocks until OK closes it.
 */
#include "app/ErrorBox.h"

#include <QMessageBox>
#include <QString>

void ShowErrorBox(const std::string& Text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(Text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}
