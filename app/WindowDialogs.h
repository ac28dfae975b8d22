#pragma once
// The questions the main window asks its user, behind one interface so that tests answer them
// without a modal window; TQtWindowDialogs asks them with Qt's own dialogs.
#include <QString>
#include <functional>
#include <vector>

#include "app/BatchChoice.h"
#include "platform/SerialDevices.h"

class QFileDialog;
class QWidget;

// Which configuration word is written when the file asks for another than the fuse controls give.
enum eConfigAnswer { caFile, caWindow, caCancel };
// A run without an erase on a port whose last run left code protection on.
enum eProtectedChipAnswer { pcEraseFirst, pcWriteAnyway, pcCancel };

class IWindowDialogs {
 public:
  virtual ~IWindowDialogs() = default;
  // The HEX file to program. Path comes in as where to start: a file to select, a directory, or
  // empty for where the last one was; false when the user cancels.
  virtual bool ChooseHexFile(QString& Path) = 0;
  // Text shows both words; FileWordOffered is false when the controls cannot show the file's.
  // The file's word is the default where it is offered: it is the one the program was built for.
  virtual eConfigAnswer AskConfiguration(const QString& Text, bool FileWordOffered) = 0;
  // A run that would write code protection: true to write it ("Write with protection"); Cancel is
  // the default, as a protected chip can be rewritten only after an erase.
  virtual bool AskProtection(const QString& Text) = 0;
  // An erase, alone or before a file: true for Action ("Erase", "Erase and write"). Cancel is the
  // default: an erase also clears the data EEPROM, which users keep calibration in.
  virtual bool AskErase(const QString& Text, const QString& Action) = 0;
  // "Erase first" (the default: a protected chip takes nothing otherwise), "Write anyway" or Cancel.
  virtual eProtectedChipAnswer AskProtectedChip(const QString& Text) = 0;
  // The serial devices the port field's menu offers.
  virtual std::vector<platform::TSerialDevice> ListDevices() = 0;
  // Something that went wrong after the chip was touched, which the user must not miss.
  virtual void ShowProblem(const QString& Text) = 0;
  // The batch: Choice comes in as it is and goes out as the user set it (On false for "No batch"),
  // taken only once Check finds nothing wrong with it. Ledger is where its numbers and runs go.
  // False when the user cancels.
  using TBatchCheck = std::function<QString(const TBatchChoice&)>;
  virtual bool EditBatch(TBatchChoice& Choice, const QString& Ledger, const TBatchCheck& Check) = 0;
  // Before each chip of a batch: true for Next, the default, false for End batch.
  virtual bool AskNextChip(const QString& Text) = 0;
};

class TQtWindowDialogs final : public IWindowDialogs {
 public:
  // The dialogs are modal to Parent, which outlives them.
  explicit TQtWindowDialogs(QWidget* Parent) : Parent(Parent) {}

  bool ChooseHexFile(QString& Path) override;
  eConfigAnswer AskConfiguration(const QString& Text, bool FileWordOffered) override;
  bool AskProtection(const QString& Text) override;
  bool AskErase(const QString& Text, const QString& Action) override;
  eProtectedChipAnswer AskProtectedChip(const QString& Text) override;
  std::vector<platform::TSerialDevice> ListDevices() override;
  void ShowProblem(const QString& Text) override;
  bool EditBatch(TBatchChoice& Choice, const QString& Ledger, const TBatchCheck& Check) override;
  bool AskNextChip(const QString& Text) override;

 private:
  QWidget* const Parent;
  QFileDialog* OpenDialog1 = nullptr;  // Parent's child
};
