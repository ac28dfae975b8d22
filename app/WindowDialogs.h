#pragma once
// The questions the main window asks its user, behind one interface so that tests answer them
// without a modal window; TQtWindowDialogs asks them with Qt's own dialogs.
#include <QString>
#include <vector>

#include "platform/SerialDevices.h"

class QFileDialog;
class QWidget;

// Which configuration word is written when the file asks for another than the fuse controls give.
enum eConfigAnswer { caFile, caWindow, caCancel };

class IWindowDialogs {
 public:
  virtual ~IWindowDialogs() = default;
  // The HEX file to program. Path comes in as where to start: a file to select, a directory, or
  // empty for where the last one was; false when the user cancels.
  virtual bool ChooseHexFile(QString& Path) = 0;
  // Text shows both words; FileWordOffered is false when the controls cannot show the file's.
  virtual eConfigAnswer AskConfiguration(const QString& Text, bool FileWordOffered) = 0;
  // The serial devices the port field's menu offers.
  virtual std::vector<platform::TSerialDevice> ListDevices() = 0;
};

class TQtWindowDialogs final : public IWindowDialogs {
 public:
  // The dialogs are modal to Parent, which outlives them.
  explicit TQtWindowDialogs(QWidget* Parent) : Parent(Parent) {}

  bool ChooseHexFile(QString& Path) override;
  eConfigAnswer AskConfiguration(const QString& Text, bool FileWordOffered) override;
  std::vector<platform::TSerialDevice> ListDevices() override;

 private:
  QWidget* const Parent;
  QFileDialog* OpenDialog1 = nullptr;  // Parent's child
};
