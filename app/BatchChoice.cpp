/*
 * Turns the window's batch fields into the command line's serial options and checks them with the
 * same parser, so a window batch and a command-line batch accept the same values.
 */
#include "app/BatchChoice.h"

#include "app/BatchCommand.h"

TSerialOptions TBatchChoice::Options() const {
  if (!Serial) return {};
  const std::string step = Step.trimmed().toStdString();
  // For "id" the byte count is dropped, since the ID locations take none. Start "1000" with Step
  // "2" gives "1000:2", and a blank step leaves just "1000".
  const bool id = At.trimmed() == QLatin1String("id");
  return {Start.trimmed().toStdString() + (step.empty() ? "" : ":" + step), At.trimmed().toStdString(),
          id ? std::string() : Bytes.trimmed().toStdString(), Format.trimmed().toStdString()};
}

TSerialParse TBatchChoice::Placement(const TChipModel& Chip) const {
  // A blank start is caught here, so the usage error reads as the command line's.
  if (Serial && Start.trimmed().isEmpty()) return {std::nullopt, "--serial needs a start: START[:STEP]"};
  return ParseSerialOptions(Options(), Chip);
}

std::string TBatchChoice::Problem(const TChipModel& Chip) const {
  // Counts from 0 to MostChips pass, 0 meaning until the user ends the batch.
  if (Count < 0 || Count > MostChips) {
    return "--count " + std::to_string(Count) + ": a number of chips, 1 to " + std::to_string(MostChips);
  }
  return Placement(Chip).Error;
}

std::string TBatchChoice::SeriesFor(const std::string& File) const {
  const std::string named = Series.trimmed().toStdString();
  // A blank name falls back to the file's stem.
  return named.empty() ? DefaultSeries(File) : named;
}
