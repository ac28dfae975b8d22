/*
 * Asks the main window's questions through modal Qt dialogs parented to the window. Each question
 * builds a QMessageBox with named buttons, makes Cancel (or End batch) the Escape button and maps
 * the clicked button back to an answer. Any way of closing the box other than the action buttons
 * gives the cancelling answer. The open-file dialog is made once and reused, so it keeps its
 * directory between calls. The batch editor is a TBatchDialog, and its choice is copied out only
 * when it is accepted.
 */
#include "app/WindowDialogs.h"

#include "app/BatchDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

bool TQtWindowDialogs::ChooseHexFile(QString& Path) {
  // Made when first needed: the dialog starts a file system watcher thread of its own.
  if (!OpenDialog1) {
    OpenDialog1 = new QFileDialog(Parent);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    // "*" rather than "*.*": on Linux many files have no dot in their name.
    OpenDialog1->setNameFilters({QStringLiteral("Hex Files (*.hex)"), QStringLiteral("All Files (*)")});
  }
  const QFileInfo start(Path);
  // A directory opens with the hex pattern in the name field. A file opens in its own directory
  // with its name selected.
  if (!Path.isEmpty() && start.isDir()) {
    OpenDialog1->setDirectory(Path);
    OpenDialog1->selectFile(QStringLiteral("*.hex"));
  } else if (!Path.isEmpty()) {
    OpenDialog1->setDirectory(start.absolutePath());
    OpenDialog1->selectFile(start.fileName());
  } else {
    // With an empty Path, the reused dialog stays in whichever directory it was last in.
    OpenDialog1->selectFile(QStringLiteral("*.hex"));
  }
  const bool accepted = OpenDialog1->exec() == QDialog::Accepted;
  // Qt's own dialog can leave its file name completion list open after Return: a popup of its
  // own that would take the next click meant for the window.
  for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
    if (completer->popup()) completer->popup()->hide();
  }
  // Accepted with nothing selected also counts as cancelled, and Path keeps the value it came in
  // with.
  if (!accepted || OpenDialog1->selectedFiles().isEmpty()) return false;
  Path = OpenDialog1->selectedFiles().constFirst();
  return true;
}

eConfigAnswer TQtWindowDialogs::AskConfiguration(const QString& Text, bool FileWordOffered) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora"), Text, QMessageBox::NoButton, Parent);
  // When the file's word is not offered there is no file button, so the window's button becomes
  // the default and Return picks it.
  QPushButton* file = FileWordOffered ? box.addButton(QStringLiteral("Use the &file's"), QMessageBox::AcceptRole) : nullptr;
  QPushButton* window = box.addButton(QStringLiteral("Use the &window's"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setEscapeButton(cancel);
  box.setDefaultButton(file ? file : window);
  box.exec();
  // The null check on file matters: a box closed with no button clicked has a null clickedButton,
  // which would otherwise match an absent file button and return caFile.
  if (file && box.clickedButton() == file) return caFile;
  if (box.clickedButton() == window) return caWindow;
  return caCancel;
}

namespace {
// Action or Cancel; Escape is Cancel.
bool Confirm(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text, const QString& Action, bool ActionIsDefault) {
  QMessageBox box(Icon, QStringLiteral("Velmora"), Text, QMessageBox::NoButton, Parent);
  QPushButton* action = box.addButton(Action, QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setEscapeButton(cancel);
  // AskProtection and AskErase both pass false, so Return cancels and only an explicit click on
  // the action goes ahead.
  box.setDefaultButton(ActionIsDefault ? action : cancel);
  box.exec();
  return box.clickedButton() == action;
}
}  // namespace

bool TQtWindowDialogs::AskProtection(const QString& Text) {
  return Confirm(Parent, QMessageBox::Warning, Text, QStringLiteral("Write with &protection"), false);
}

bool TQtWindowDialogs::AskErase(const QString& Text, const QString& Action) {
  return Confirm(Parent, QMessageBox::Question, Text, Action, false);
}

eProtectedChipAnswer TQtWindowDialogs::AskProtectedChip(const QString& Text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"), Text, QMessageBox::NoButton, Parent);
  QPushButton* erase = box.addButton(QStringLiteral("&Erase first"), QMessageBox::AcceptRole);
  QPushButton* write = box.addButton(QStringLiteral("Write &anyway"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setEscapeButton(cancel);
  // This is the one warning where the action is the default rather than Cancel.
  box.setDefaultButton(erase);
  box.exec();
  if (box.clickedButton() == erase) return pcEraseFirst;
  if (box.clickedButton() == write) return pcWriteAnyway;
  return pcCancel;
}

std::vector<platform::TSerialDevice> TQtWindowDialogs::ListDevices() { return platform::ListSerialDevices(); }

void TQtWindowDialogs::ShowProblem(const QString& Text) {
  QMessageBox::warning(Parent, QStringLiteral("Velmora"), Text);
}

bool TQtWindowDialogs::EditBatch(TBatchChoice& Choice, const QString& Ledger, const TBatchCheck& Check) {
  TBatchDialog dialog(Choice, Ledger, Check, Parent);
  // On rejection Choice is left exactly as it came in.
  if (dialog.exec() != QDialog::Accepted) return false;
  Choice = dialog.Choice();
  return true;
}

bool TQtWindowDialogs::AskNextChip(const QString& Text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora"), Text, QMessageBox::NoButton, Parent);
  QPushButton* next = box.addButton(QStringLiteral("&Next"), QMessageBox::AcceptRole);
  QPushButton* end = box.addButton(QStringLiteral("&End batch"), QMessageBox::RejectRole);
  // Escape or closing the box ends the batch, because only an explicit Next returns true.
  box.setEscapeButton(end);
  box.setDefaultButton(next);
  box.exec();
  return box.clickedButton() == next;
}
