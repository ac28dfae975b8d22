#pragma once
// The main window: the controls of TForm1.ui, an observer of the programming session that owns
// the port, its timer and the run; each run is recorded in the window's ledger. Every handler runs
// on the window thread.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/Batch.h"
#include "app/CheckedFile.h"
#include "app/LastRuns.h"
#include "app/ProgrammerSession.h"
#include "app/RunRecorder.h"
#include "app/Settings.h"
#include "app/WindowDialogs.h"
#include "ledger/LedgerLocation.h"
#include "platform/PortNames.h"
#include "platform/SerialDriver.h"

class QAction;
class QActionGroup;
class QMenu;
namespace Ui {
class TForm1;
}

// The controls are the form's, private, found by their object names from outside. The session
// runs the programming; the window maps what it tells onto its controls.
class TForm1 : public QWidget {
  Q_OBJECT

  // Before the session: its driver resolves names through the map, and its view shows on the
  // controls until it is gone.
  platform::TPortMap PortMap;
  std::unique_ptr<Ui::TForm1> Controls;

 public:
  // What a refused close says in the status line's tool tip.
  static const QString RunInProgressText;
  // The status line when the ledger cannot record a run, which is then not made.
  static const QString LedgerErrorText;

  // The controls start as SettingsFile left them, the port map with the devices chosen there.
  // Driver null: the system's, opening the names through the window's port map. Dialogs null:
  // Qt's own; else the caller's, which outlive the window. Ledger is the ledger's file the runs are
  // recorded in; empty: the default one.
  explicit TForm1(std::shared_ptr<platform::ISerialDriver> Driver = nullptr,
                  const QString& SettingsFile = TSettings::UserFile(), IWindowDialogs* Dialogs = nullptr,
                  const QString& Ledger = {}, QWidget* Parent = nullptr);
  ~TForm1() override;

  // The file the window was opened at (velmora FILE, as a file manager starts it): the next Start
  // writes it without asking for a file; the Starts after it ask as usual.
  void PreselectHexFile(const QString& Path);

  // Ends a run at once and closes the port, as when the program is told to terminate.
  void Shutdown();

  // What each COM number stands for: the environment, the devices chosen, the defaults.
  const platform::TPortMap& Ports() const { return PortMap; }

  // The window's context menu, on the window and on Start: "Erase the chip", "Erase before
  // writing", checkable and remembered, "Batch...", checked while Start writes a batch, "Chip", the
  // four chips as a radio group, remembered, and an entry that says where the ledger is.
  std::unique_ptr<QMenu> MakeMenu();
  // The ledger the window's runs are recorded in, as messages name it.
  std::string LedgerName() const;
  // The chip the window's runs are for.
  const TChipModel& Chip() const { return *ChosenChip; }

  // Handlers, named after the control and the event.
  void FormCreate();
  void ScrollBar1Change();
  void ComEditPortChosen(int Port);
  void ComEditDeviceChosen(int Port, const std::string& Path);
  void ExitButtClick();
  bool FormCloseQuery();
  void LoadButtClick();
  void EraseItemClick();
  void EraseFirstItemClick();
  void BatchItemClick();
  void ChipItemClick(const TChipModel& Chip);
  void CPCBClick(bool Checked);

  bool RunInProgress() const;
  // A batch has begun and not ended: a chip is being written or the next one is asked for.
  bool BatchInProgress() const { return InBatch; }

  TProgrammerSession Session;

 signals:
  void Closed();  // the window has accepted to close
  // Every text put into the status line and the address line, in order, repeats included.
  void StatusShown(const QString& Text);
  void AddressShown(const QString& Text);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

 private:
  // Port names as the window's map resolves them, for its driver and its session.
  platform::TResolvePort Resolver();

  // What the session tells.
  void SessionStatus(eRunStatus Status, const QString& Reason);
  void RunStarted();
  void RunEnded();
  // The status line and the address line, with what they say in full in their tool tips.
  void ShowStatus(const QString& Text, const QString& Reason);
  void ShowAddress(const QString& Text);
  TFuses Fuses();
  // The ledger opened for the next run, with its recorder; false, with "Ledger Error" shown and
  // nothing opened, when it cannot record one.
  bool LedgerReady();
  // A run's record that could not be written: said where the user looks.
  void RecordFailed(const QString& Message);

  // False when the user cancels at the question; may set the fuse controls to the file's word.
  bool SettleConfiguration();
  // When the last run on the port left code protection on and this one does not erase: erase
  // first (EraseFirst set, and agreed to), write anyway, or false for Cancel.
  bool SettleProtectedChip(bool& EraseFirst, bool& EraseAgreed);
  // The questions before a run of the file at Path: protection, when the word to write turns it
  // on, and the erase, when one comes first and was not agreed to already. False when the user
  // cancels.
  bool ConfirmRun(const QString& Path, bool EraseFirst, bool EraseAgreed);
  // Adds Note to what the status line's tool tip says, and to standard error.
  void AddToStatusReason(const QString& Note);
  QString ProtectionText(TFuses Fuses) const;
  void SetFuses(const TFuses& Fuses);
  void ShowProgress();
  // "Velmora - PIC16F84A", with the batch's chip ("chip 3 of 20") and during a run how far it has
  // got.
  void ShowTitle();
  QString TitleText() const;

  // Chip after chip of File, the questions before it answered and the ledger open.
  void StartBatch(const std::shared_ptr<const TCheckedFile>& File, bool EraseFirst,
                  const std::optional<TSerialPlacement>& Serial);
  // Asks for the next chip and starts it, or ends the batch.
  void NextBatchChip();
  void BatchChipEnded(const TBatchChip& Chip);
  // What the batch did, in the status line's tool tip, and why it ended where that matters.
  void EndBatch();
  void RestoreSettings();
  void SaveSettings();

  std::unique_ptr<IWindowDialogs> OwnDialogs;
  IWindowDialogs* Dialogs = nullptr;
  QString Preselected;
  int32_t OscSelect = 0;
  TSettings Settings;
  TLastRuns LastRuns{Settings.File()};
  TRemembered Remembered;
  bool Restored = false;  // nothing is saved while the settings are put into the controls
  QAction* EraseItem = nullptr;       // the form's
  QAction* EraseFirstItem = nullptr;  // the form's
  QMenu* ChipMenu = nullptr;          // the form's, its items one a chip
  QActionGroup* ChipItems = nullptr;  // the form's
  QAction* LedgerItem = nullptr;      // the form's
  QAction* BatchItem = nullptr;       // the form's
  std::optional<ledger::TLedgerLocation> LedgerPlace;
  std::string LedgerProblem;  // why there is no place, when there is none
  // Opened for each run, so that a ledger that has become unusable is found before the port opens.
  std::unique_ptr<ledger::TLedger> Book;
  std::unique_ptr<TRunRecorder> Recorder;
  // The last batch, kept until the next run opens the ledger: it records its chips in Book.
  std::unique_ptr<TBatch> Batch;
  bool InBatch = false;
  // The file being started, while the questions before its run are asked.
  std::shared_ptr<const TCheckedFile> Checked;
  const TChipModel* ChosenChip = &DefaultChip();
  // CP ticked during a run counts from the user's yes to the protection question on.
  bool AskingProtection = false;
  // A yes that came once the configuration word had gone: said with the run's end.
  QString LateProtectionAnswer;
};
