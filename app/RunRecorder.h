#pragma once
// The ledger's record of every run one session makes: an observer of the session that writes a
// row when a run ends, with what the run was of (told before it starts), how it ended and how long
// it took. A record that cannot be written is said, never dropped: the chip may be written all
// the same.
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/CheckedFile.h"
#include "app/ProgrammerSession.h"
#include "ledger/Ledger.h"

class TRunRecorder : public QObject {
  Q_OBJECT

 public:
  // Command is what the ledger calls the runs: "program", "erase", "window", "batch".
  TRunRecorder(TProgrammerSession& Session, ledger::TLedger& Ledger, std::string Command);
  // For a session whose runs are told here on its behalf (a gang's socket, whose session runs on a
  // thread of its own): the owner passes on its statuses' reasons and its runs' ends, and Session
  // is read only once its run has ended. Socket is the socket's number in the gang.
  TRunRecorder(const TProgrammerSession& Session, ledger::TLedger& Ledger, std::string Command, std::string Socket);
  void Told(const QString& Reason) { LastReason = Reason.toStdString(); }
  void Ended(eRunEnd How) { Record(How); }

  // What the next run is of, told just before it starts: its file (null for an erase alone), the
  // port as the user named it, and the serial number reserved for its chip, if any, which its end
  // marks written or spoiled with the run's reason. Only a run told of is recorded, once.
  void Expect(std::shared_ptr<const TCheckedFile> File, std::string Port,
              std::optional<ledger::TReservation> Number = std::nullopt);
  // Why the last run's record could not be written, in a sentence that says what the chip holds;
  // empty when it was written.
  const std::string& Failure() const { return LastFailure; }
  // How long the last run took, from Expect to its end.
  std::chrono::nanoseconds Duration() const { return Took; }
  ledger::TLedger& Ledger() const { return Book; }

  // The ledger's word for how a run ended: its last status, "Stopped" for a stop.
  static std::string Outcome(eRunEnd How, eRunStatus Last);

 signals:
  // The run's record could not be written: Message says why and what the chip holds.
  void RecordFailed(const QString& Message);

 private:
  void Record(eRunEnd How);

  const TProgrammerSession& Session;
  ledger::TLedger& Book;
  const std::string Command;
  const std::string Socket;
  bool Expecting = false;
  std::shared_ptr<const TCheckedFile> File;
  std::string Port;
  std::optional<ledger::TReservation> Number;
  std::string LastReason;  // the last status's, why a number is spoiled
  std::chrono::system_clock::time_point Started;
  std::chrono::steady_clock::time_point StartedSteady;
  std::chrono::nanoseconds Took{0};
  std::string LastFailure;
};
