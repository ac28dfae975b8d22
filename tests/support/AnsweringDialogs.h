#pragma once
// The main window's dialogs answered by the caller, so that no modal window holds a test or a
// bench: the file it names, the configuration question with the window's word unless told, the
// protection question with Cancel, the erase question with its action, the question about a chip
// left protected with its default (erase first), the devices it lists, the problems it is shown,
// the batch it is told to set and Next at every chip unless told.
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/WindowDialogs.h"

class TAnsweringDialogs final : public IWindowDialogs {
 public:
  std::string HexFile;              // the file chosen; empty: the dialog is cancelled
  QStringList StartedAt;            // where each file dialog was to start
  QStringList Questions;            // every configuration question asked
  eConfigAnswer ConfigAnswer = caWindow;
  QStringList Protections;          // every protection question asked
  bool WriteProtection = false;     // its answer
  std::function<void()> WhileAskingProtection;  // what happens while that question is open
  QStringList Erases;               // every erase question asked, its action first: "Erase: ..."
  bool EraseAgreed = true;          // its answer
  QStringList ProtectedChips;       // every question about a chip left protected
  eProtectedChipAnswer ProtectedChipAnswer = pcEraseFirst;
  IWindowDialogs* Asker = nullptr;  // when set, it answers the questions (the real message box)
  std::vector<platform::TSerialDevice> Devices;
  QStringList Problems;             // every problem shown
  TBatchChoice Batch;               // what the batch dialog answers; its check decides as the real one's
  bool BatchCancelled = false;
  QStringList BatchLedgers;         // the ledger each batch dialog named
  QStringList BatchChecks;          // what the check said of each answer, empty when it passed
  QStringList NextChips;            // every prompt before a batch's chip
  std::function<bool(int)> NextChip = [](int) { return true; };  // the answer at the nth prompt, 1 first

  bool ChooseHexFile(QString& Path) override {
    StartedAt << Path;
    if (HexFile.empty()) return false;
    Path = QString::fromStdString(HexFile);
    return true;
  }
  eConfigAnswer AskConfiguration(const QString& Text, bool FileWordOffered) override {
    Questions << Text;
    return Asker ? Asker->AskConfiguration(Text, FileWordOffered) : ConfigAnswer;
  }
  bool AskProtection(const QString& Text) override {
    Protections << Text;
    if (WhileAskingProtection) WhileAskingProtection();
    return Asker ? Asker->AskProtection(Text) : WriteProtection;
  }
  bool AskErase(const QString& Text, const QString& Action) override {
    Erases << Action + QStringLiteral(": ") + Text;
    return Asker ? Asker->AskErase(Text, Action) : EraseAgreed;
  }
  eProtectedChipAnswer AskProtectedChip(const QString& Text) override {
    ProtectedChips << Text;
    return Asker ? Asker->AskProtectedChip(Text) : ProtectedChipAnswer;
  }
  std::vector<platform::TSerialDevice> ListDevices() override { return Devices; }
  void ShowProblem(const QString& Text) override { Problems << Text; }
  bool EditBatch(TBatchChoice& Choice, const QString& Ledger, const TBatchCheck& Check) override {
    BatchLedgers << Ledger;
    if (BatchCancelled) return false;
    const QString problem = Batch.On ? Check(Batch) : QString();
    BatchChecks << problem;
    // The real dialog stays open on a problem; the user then cancels.
    if (!problem.isEmpty()) return false;
    Choice = Batch;
    return true;
  }
  bool AskNextChip(const QString& Text) override {
    NextChips << Text;
    return NextChip(static_cast<int>(NextChips.size()));
  }
};
