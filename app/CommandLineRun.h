#pragma once
// `velmora program` and `velmora erase`: the programming session driven from the command line,
// without a display, each run on an event loop of its own, recorded in the ledger.
#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CheckedFile.h"
#include "app/GangSocket.h"
#include "app/LastRuns.h"
#include "app/ProgrammerSession.h"
#include "app/RunProgress.h"
#include "app/RunRecorder.h"
#include "programming/ChipModel.h"
#include "programming/Configuration.h"

struct TProgramOptions {
  std::string File;             // empty: erase the chip, and nothing else
  const TChipModel* Chip = &DefaultChip();
  std::string ChipText;         // the chip, and where the choice came from: "PIC16F84A (--chip)"
  std::string PortName;         // --port as the user gave it
  std::string Port;             // the device path (a COM number is resolved before)
  std::vector<TGangPort> Sockets;  // --port with several ports, socket 1 first; empty with one
  TFuses Fuses;                 // what the configuration word is built from
  bool FusesGiven = false;      // a fuse option was given: the options' word replaces the file's
  bool OnlyCP = false;          // --cp and no other fuse option: consent to a file's protecting word
  bool ConfigFromFile = false;  // the file's configuration word, said outright
  bool Erase = false;           // erase the chip first
  bool Quiet = false;
  bool Json = false;            // one JSON document on standard output
  std::string Ledger;           // --ledger; empty: the default
};

// Whether program writes the file's configuration word FileWord rather than the options' word:
// when no fuse option is given, or --cp alone consents to a word that turns protection on.
bool WritesFilesWord(const TChipModel& Chip, bool FusesGiven, bool OnlyCP, std::optional<uint16_t> FileWord);

// The configuration word a run of the checked file writes, as the options settle it: the file's
// unless fuse options replace it, code protection only when --cp or --config-from-file asks for it,
// with the lines that say so. Nothing, with Refusal saying why, when the options do not settle it.
std::optional<TFuses> SettleConfiguration(const TProgramOptions& Options, const THexCheck& Check, TRunProgress& Progress,
                                          std::string& Refusal);
// Said before anything is written when the last run on Device left code protection on.
void WarnOfProtectedChip(TRunProgress& Progress, const std::string& Device);
// The ledger --ledger names (empty: the default) opened for writing; null, with Problem, when it
// cannot be used.
std::unique_ptr<ledger::TLedger> OpenLedger(const std::string& Named, std::string& Problem);

// The exit status (ExitStatus.h): 2 for a configuration word the options cannot take from the
// file, or code protection not asked for; 4 for a ledger that cannot be used, or a record that
// could not be written; 128 + the signal that stopped the run.
int ProgramChip(const TProgramOptions& Options);

// What one session's runs tell the command line's user: status lines or a progress bar, failures,
// what was written. An observer of the session. With ChipLines, a batch's line for each chip says
// what the run wrote or what a stopped chip holds, in place of the run's own words.
class TCommandLineView : public QObject {
  Q_OBJECT
 public:
  TCommandLineView(TProgrammerSession& Session, TRunProgress& Progress, bool ChipLines = false);

 private:
  void Status(eRunStatus Status, const QString& Reason);
  void Started();
  void Sent();

  TProgrammerSession& Session;
  TRunProgress& Progress;
  const bool ChipLines;
};

// How one run of the command line's ended.
struct TRunResult {
  bool Started = false;            // the port opened (or failed to: a Serial Error is a run's end)
  eRunEnd How = eRunEnd::Shutdown;
  int StoppedBy = 0;               // the signal that stopped it
  std::string RecordFailure;       // why the ledger has no record of it; empty when it has
  std::chrono::nanoseconds Duration{0};
  int ExitStatus = 0;
};

// The command line's runs over one session, one after another: each on an event loop of its own
// (so that a batch is a loop of them), recorded in the ledger and remembered as the port's last run.
class TCommandLineRuns : public QObject {
  Q_OBJECT
 public:
  TCommandLineRuns(TProgrammerSession& Session, TRunProgress& Progress, ledger::TLedger& Ledger, std::string Command,
                   std::string PortName);

  TRunResult Program(const std::shared_ptr<const TCheckedFile>& File, const TFuses& Fuses, bool EraseFirst);
  TRunResult Erase(const TChipModel& Chip);
  // Signal stops the run in progress as Stop does (its cycle let run, the port closed); the run
  // ends with 128 + Signal. Between runs it changes nothing: the next start opens no port.
  void StopBy(int Signal);

 private:
  TRunResult Play(const std::shared_ptr<const TCheckedFile>& File, const std::function<bool()>& Start);

  TProgrammerSession& Session;
  TRunProgress& Progress;
  TRunRecorder Recorder;
  TLastRuns LastRuns;
  const std::string PortName;
  int StoppedBy = 0;
};
