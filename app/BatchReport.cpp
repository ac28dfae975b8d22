/*
 * Builds the --json output of a batch. Chip adds one chip's fields to a base object, AddCounts
 * tallies every chip for the summary, and End maps the batch's end state to an outcome, a message
 * and an exit status.
 */
#include "app/BatchReport.h"

#include <QJsonArray>

#include "app/ExitStatus.h"

namespace batch_report {

// Base is taken by value and edited through the reference, so the caller's base stays unchanged
// and can be reused for each chip.
QJsonObject Chip(QJsonObject Base, const TBatch& Batch, const TProgrammerSession& Session, const TBatchChip& Chip) {
  QJsonObject& chip = Base;
  chip["index"] = Chip.Index;
  run_report::AddFile(chip, *Batch.Settings().File);
  // Serial fields appear only for a chip that was given a serial. The image reported is the one
  // with the serial applied, shown against the chip's own plan.
  if (Chip.Serial) {
    run_report::AddImage(chip, Chip.Serial->Image, *Chip.Plan);
    chip["serial"] = run_report::Serial(*Batch.Settings().Serial, *Chip.Serial);
    chip["series"] = QString::fromStdString(Batch.Settings().Series);
    chip["serial_state"] = Chip.Written() ? "written" : "spoiled";
  }
  run_report::AddRun(chip, Session.Progress(), Chip.Duration);
  chip["recorded"] = Chip.RecordFailure.empty();
  if (!Chip.RecordFailure.empty()) chip["record_failure"] = QString::fromStdString(Chip.RecordFailure);
  // Checked in this order: a serial error first, then an unwritten chip counts as Stopped, and a
  // written chip is Complete only if it was recorded. A chip that was written but not recorded in
  // the ledger is therefore a LedgerError.
  const eOutcome outcome = Chip.How == eRunEnd::SerialError ? eOutcome::SerialError
                           : !Chip.Written()                ? eOutcome::Stopped
                           : Chip.RecordFailure.empty()     ? eOutcome::Complete
                                                            : eOutcome::LedgerError;
  run_report::AddEnd(chip, outcome, RunStatusText(Session.Status()), Chip.Said);
  return chip;
}

void AddCounts(QJsonObject& Summary, const TBatch& Batch) {
  int written = 0, stopped = 0, failed = 0;
  QJsonArray serials, spoiled;
  for (const TBatchChip& chip : Batch.Chips()) {
    // Each chip adds to exactly one count: written, failed (a serial error) or otherwise stopped.
    ++(chip.Written() ? written : chip.How == eRunEnd::SerialError ? failed : stopped);
    // Numbers taken by chips that were not written are listed first; the batch's SpoiledUnused
    // numbers are appended after them.
    if (chip.Number && !chip.Written()) spoiled.append(static_cast<qint64>(chip.Number->Number));
  }
  for (const int64_t number : Batch.Serials()) serials.append(static_cast<qint64>(number));
  for (const int64_t number : Batch.SpoiledUnused()) spoiled.append(static_cast<qint64>(number));
  Summary["chips_written"] = written;
  Summary["chips_stopped"] = stopped;
  Summary["chips_failed"] = failed;
  if (Batch.Settings().Serial) {
    Summary["serials"] = serials;
    Summary["spoiled"] = spoiled;
  }
}

// Going and Done both end as Complete with the summary line. Stopped keeps the summary but exits
// by the signal. Every other end replaces the summary with Batch.Problem(), and Refused and Misfit
// share the usage status.
TEnd End(const TBatch& Batch, const std::string& Summary, int StopSignal) {
  switch (Batch.Ended()) {
    case eBatchEnd::Going:
    case eBatchEnd::Done:
      break;
    case eBatchEnd::Stopped:
      return {eOutcome::Stopped, Summary, ExitStoppedBy(StopSignal)};
    case eBatchEnd::SerialError:
      return {eOutcome::SerialError, Batch.Problem(), ExitSerialError};
    case eBatchEnd::Ledger:
      return {eOutcome::LedgerError, Batch.Problem(), ExitLedger};
    case eBatchEnd::Refused:
    case eBatchEnd::Misfit:
      return {eOutcome::UsageError, Batch.Problem(), ExitUsage};
  }
  return {eOutcome::Complete, Summary, ExitComplete};
}

}  // namespace batch_report
