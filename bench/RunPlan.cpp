/*
 * Runs the real programming run through the test harness without a port and collects what it did
 * (ticks, characters, messages, transmitter-empty waits, end time, last status) as a dry-run
 * reference.
 */
#include "bench/RunPlan.h"

#include <limits>

#include "tests/support/RunHarness.h"

std::optional<TRunPlan> PlanRun(const std::string& HexPath) {
  TRunHarness run;
  run.KeepTranscript = false;
  if (!run.Start(HexPath)) return std::nullopt;
  // The window's timer fires one interval after Start.
  run.NowUs = TRunHarness::TickUs;
  // With no time limit, the run goes until it completes or stops by itself.
  run.RunToEnd(std::numeric_limits<int64_t>::max());
  TRunPlan plan;
  plan.Lines = run.Run.FileCheck().Lines;
  plan.Words = static_cast<int>(run.Run.WordsWritten());
  plan.ActingTicks = static_cast<int>(run.ActingTicks);
  plan.TicksFired = static_cast<int>(run.Ticks);
  plan.Characters = run.CharactersSent;
  plan.Messages = static_cast<int>(run.MessagesSent);
  plan.TxEmptyWaits = static_cast<int>(run.TxEmptyWaits);
  plan.Seconds = static_cast<double>(run.EndUs) / 1e6;
  // The status is empty when the run showed none.
  plan.Status = run.Statuses.empty() ? std::string() : run.Statuses.back();
  return plan;
}
