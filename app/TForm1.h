#pragma once
// The main window: the controls of TForm1.ui, the port Serial1, the 30 ms programming tick
// Timer1 and the fields of a programming run. Every handler runs on the window thread.
#include <QFileDialog>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "programming/HexFile.h"
#include "programming/HexRecord.h"
#include "serial/TSerial.h"
#include "ui_TForm1.h"

// The controls are public members named as in the form, like the port and the timer.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

 public:
  explicit TForm1(std::shared_ptr<platform::ISerialDriver> Driver = platform::SystemSerialDriver(),
                  QWidget* Parent = nullptr);
  ~TForm1() override;

  // Asks for the HEX file; false when the user cancels. Tests put their own chooser here.
  std::function<bool(QString& Path)> ChooseHexFile;

  // Ends a run at once and closes the port, as when the program is told to terminate.
  void Shutdown();

  // Handlers, named after the control and the event.
  void FormCreate();
  void ScrollBar1Change();
  void ComEditKeyPress(QChar& Key);
  void ExitButtClick();
  bool FormCloseQuery();
  void LoadButtClick();
  void Timer1Timer();
  void Serial1TxEmpty(TSerial* Sender);
  void Serial1Error(TSerial* Sender);

  bool RunInProgress() const;

  TSerial Serial1;
  QTimer Timer1;

 signals:
  void Closed();  // the window has accepted to close
  // Every text put into the status line and the address line, in order, repeats included.
  void StatusShown(const QString& Text);
  void AddressShown(const QString& Text);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ShowStatus(const QString& Text, const QString& Reason = QString());
  void ShowAddress(const QString& Text);
  void EndRunWithFileError(QString Reason = QString());
  bool RunOpenDialog(QString& Path);

  QFileDialog* OpenDialog1 = nullptr;

  // The run's fields.
  THexRecord Record;  // WordAddress, PendingIncrements, DataChars, DataPos, WordFrame
  uint32_t LastTxEmptyTime = 0;
  bool ReadyToSend = false;
  bool NeedLine = false;
  bool ConfigDone = false;
  int32_t ConfigStep = -1;
  int32_t StartStep = 0;
  int32_t OscSelect = 0;
  THexFile HexFile;
  bool AnyLineRead = false;  // the run has read at least one line of HexFile

  bool ClosingAfterError = false;  // Serial1Error is closing the port
};
