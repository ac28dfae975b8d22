#pragma once
// What a batch prints with --json, on one socket or a gang's: an object a line for each chip, and
// the summary's counts and numbers; and the outcome and exit status the batch's end stands for.
#include <QJsonObject>
#include <string>

#include "app/Batch.h"
#include "app/RunReport.h"

namespace batch_report {

// Chip's object: Base's fields (kind, command, chip, port, device, ledger), then its index, file,
// serial, run and end.
QJsonObject Chip(QJsonObject Base, const TBatch& Batch, const TProgrammerSession& Session, const TBatchChip& Chip);
// chips_written, chips_stopped, chips_failed; serials and spoiled for a series.
void AddCounts(QJsonObject& Summary, const TBatch& Batch);

struct TEnd {
  eOutcome Outcome = eOutcome::Complete;
  std::string Said;
  int ExitStatus = 0;
};
// How the batch ended (ExitStatus.h); Summary is its line, said for an end without a problem.
TEnd End(const TBatch& Batch, const std::string& Summary, int StopSignal);

}  // namespace batch_report
