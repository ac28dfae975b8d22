/*
 * Writes one ledger row for each run it was told of through Expect. The first constructor hears
 * the session's StatusChanged and RunEnded itself; the second connects nothing, and its owner
 * calls Told and Ended instead. Expect must come before the run ends: Record writes only when a
 * run is expected, then clears the flag, so a second end writes nothing. A run with a reserved
 * number finishes that reservation as written or spoiled; one without adds a plain row, and a row
 * that cannot be written is sent out through RecordFailed.
 */
#include "app/RunRecorder.h"

#include <filesystem>
#include <system_error>

#include "app/Log.h"

TRunRecorder::TRunRecorder(TProgrammerSession& Session, ledger::TLedger& Ledger, std::string Command)
    : Session(Session), Book(Ledger), Command(std::move(Command)) {
  connect(&Session, &TProgrammerSession::StatusChanged, this, [this](eRunStatus, const QString& Reason) { Told(Reason); });
  connect(&Session, &TProgrammerSession::RunEnded, this, &TRunRecorder::Record);
}

TRunRecorder::TRunRecorder(const TProgrammerSession& Session, ledger::TLedger& Ledger, std::string Command,
                           std::string Socket)
    : Session(Session), Book(Ledger), Command(std::move(Command)), Socket(std::move(Socket)) {}

void TRunRecorder::Expect(std::shared_ptr<const TCheckedFile> Of, std::string NamedPort,
                          std::optional<ledger::TReservation> Reserved) {
  // Everything from the last run is reset; the wall clock stamps the row, the steady clock
  // measures the duration.
  Expecting = true;
  File = std::move(Of);
  Port = std::move(NamedPort);
  Number = std::move(Reserved);
  LastReason.clear();
  LastFailure.clear();
  Started = std::chrono::system_clock::now();
  StartedSteady = std::chrono::steady_clock::now();
}

std::string TRunRecorder::Outcome(eRunEnd How, eRunStatus Last) {
  // Complete and SerialError keep the session's last status text; a stop, a shutdown and any value
  // outside the enum give "Stopped".
  switch (How) {
    case eRunEnd::Complete:
    case eRunEnd::SerialError:
      return RunStatusText(Last);
    case eRunEnd::Stopped:
    case eRunEnd::Shutdown:
      break;
  }
  return "Stopped";
}

void TRunRecorder::Record(eRunEnd How) {
  // Taking the flag clears it, so each Expect yields at most one row.
  if (!std::exchange(Expecting, false)) return;
  Took = std::chrono::steady_clock::now() - StartedSteady;
  const TProgrammingRun& run = Session.Progress();
  ledger::TRun record;
  record.Started = Started;
  record.Port = Port;
  record.Device = Session.Device();
  record.Chip = run.Plan().Chip->Name;
  if (File) {
    // The whole path: a ledger outlives the directory a command was given in.
    std::error_code failed;
    // A path that cannot be made absolute is kept as given.
    const std::filesystem::path whole = std::filesystem::absolute(File->Path, failed);
    record.File = failed ? File->Path : whole.lexically_normal().string();
    record.FileSha256 = File->Sha256;
  }
  record.ConfigurationWord = run.ConfigurationWordWritten();
  // Only a completed run that wrote more than an erase has a checksum to record.
  if (How == eRunEnd::Complete && !run.ErasesOnly()) record.Checksum = run.Checksum();
  record.Outcome = Outcome(How, Session.Status());
  record.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(Took);
  record.Command = Command;
  record.Socket = Socket;
  const bool written = How == eRunEnd::Complete;
  // A failure's reason says what the chip holds already; a stop, shown or not, says it here.
  const std::string why = record.Outcome + ": " + (How == eRunEnd::SerialError ? LastReason : run.StoppedText());
  // The reason is handed over only for a number spoiled, never for one written.
  const bool recorded = Number ? Book.Finish(*Number, written, written ? "" : why, record) : Book.Record(record);
  if (recorded) {
    qCDebug(LogRun, "recorded in %s: %s", Book.Name().c_str(), record.Outcome.c_str());
    return;
  }
  const std::string chip = How == eRunEnd::Complete ? "the chip is written, but " : "";
  LastFailure = chip + "the run is not recorded: " + Book.Error();
  emit RecordFailed(QString::fromStdString(LastFailure));
}
