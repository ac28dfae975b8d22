/*
 * Builds the --json document in pieces on one QJsonObject: AddFile and AddImage for what is
 * written, Serial and Configuration as nested objects, AddRun for what the run did and took,
 * AddEnd or AddOutcome for how it ended, and Print to write it to standard output. The pieces only
 * add keys, so a caller picks those that fit its command.
 */
#include "app/RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstdio>

#include "app/ProgrammerSession.h"

// A value outside the enum falls through to "complete".
const char* OutcomeName(eOutcome Outcome) {
  switch (Outcome) {
    case eOutcome::Complete: return "complete";
    case eOutcome::FileError: return "file-error";
    case eOutcome::UsageError: return "usage-error";
    case eOutcome::SerialError: return "serial-error";
    case eOutcome::LedgerError: return "ledger-error";
    case eOutcome::Stopped: return "stopped";
  }
  return "complete";
}

namespace run_report {

namespace {
QString Text(const std::string& Value) { return QString::fromStdString(Value); }

// The address and value pair used for ID words, EEPROM bytes and serial number replacements alike.
QJsonObject Location(int Address, int Value) { return {{"address", Address}, {"value", Value}}; }
}  // namespace

// Rounded to the millisecond: 1.2345678 s becomes 1234.5678, rounds to 1235 and gives 1.235.
double Seconds(std::chrono::nanoseconds Time) {
  return std::round(std::chrono::duration<double>(Time).count() * 1000.0) / 1000.0;
}

void AddFile(QJsonObject& Report, const TCheckedFile& File) {
  const THexCheck& check = File.Check;
  Report["file"] = Text(File.Path);
  // "file" is written whatever the check found; the rest only when it passed.
  if (!check.Passed) return;  // what the check found up to its failure is no run's
  Report["sha256"] = Text(File.Sha256);
  Report["lines"] = check.Lines;
  AddImage(Report, check, check.Plan);
}

void AddImage(QJsonObject& Report, const THexImage& Image, const TRunPlan& Plan) {
  // "words" counts every program word of the image, while "messages" and "characters" come from
  // the plan.
  Report["words"] = static_cast<qint64>(Image.ProgramWords.size());
  QJsonArray ranges;
  for (const TWordRange& r : WordRanges(Image)) ranges.append(QJsonObject{{"first", r.First}, {"last", r.Last}});
  Report["word_ranges"] = ranges;
  QJsonArray ids;
  for (const auto& [word, value] : Image.IdWords) ids.append(Location(word, value));
  Report["id_words"] = ids;
  QJsonArray bytes;
  for (const auto& [address, value] : Image.EepromBytes) bytes.append(Location(address, value));
  Report["eeprom_bytes"] = bytes;
  Report["messages"] = static_cast<qint64>(Plan.Steps.size());
  Report["characters"] = static_cast<qint64>(Plan.Characters());
}

QJsonObject Serial(const TSerialPlacement& Placement, const TSerialApplied& Applied) {
  QJsonArray replaces;
  for (const TSerialReplacement& r : Applied.Replaced) {
    QJsonObject location = Location(r.Location.Address, r.Location.Value);
    // A location with nothing there before gets a JSON null for "was".
    location["was"] = r.Was ? QJsonValue(*r.Was) : QJsonValue();
    replaces.append(location);
  }
  return {{"number", static_cast<qint64>(Applied.Number)},
          {"at", Text(Placement.At())},
          {"placement", Text(Placement.Describe())},
          {"replaces", replaces}};
}

QJsonObject Configuration(const TChipModel& Chip, uint16_t Word) {
  return {{"value", Word}, {"names", Text(ConfigurationNames(Chip, Word))}};
}

void AddEnd(QJsonObject& Report, eOutcome Outcome, const std::string& Status, const std::string& Said) {
  Report["outcome"] = OutcomeName(Outcome);
  Report["status"] = Text(Status);
  Report["text"] = Text(Said);
  // For a failure "reason" repeats the text, so a reader finds it under one key whatever the
  // command.
  if (Outcome != eOutcome::Complete && Outcome != eOutcome::Stopped) Report["reason"] = Text(Said);
}

void AddOutcome(QJsonObject& Report, eOutcome Outcome, const std::string& Status, const std::string& Said, int ExitStatus) {
  AddEnd(Report, Outcome, Status, Said);
  Report["exit_status"] = ExitStatus;
}

void AddRun(QJsonObject& Report, const TProgrammingRun& Run, std::chrono::nanoseconds Duration) {
  const TRunPlan& plan = Run.Plan();
  // The estimate comes from the plan at the adapter's character time, next to the measured
  // duration.
  Report["estimate_s"] = Seconds(plan.Duration(TProgrammerSession::CharacterTime()));
  Report["duration_s"] = Seconds(Duration);
  // An erase alone has neither words nor configuration word to report.
  if (Run.ErasesOnly()) return;
  Report["erase_first"] = Run.Erasing();
  Report["words_written"] = Run.WordsWritten();
  QJsonObject word = Configuration(*plan.Chip, Run.ConfigurationWordPlanned());
  word["written"] = Run.ConfigurationWritten();
  Report["configuration_word"] = word;
  // What a reader shows once the whole plan is on the chip; of a run cut short, nothing sure.
  const bool whole = Run.StepsSent() == plan.Steps.size() && !plan.Steps.empty();
  Report["checksum"] = whole ? QJsonValue(Run.Checksum()) : QJsonValue();
}

void Print(const QJsonObject& Report, bool OneLine) {
  QByteArray text = QJsonDocument(Report).toJson(OneLine ? QJsonDocument::Compact : QJsonDocument::Indented);
  // Qt's indented output already ends in a newline; the compact form does not, so one is added for
  // a line per object.
  if (OneLine) text += '\n';
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
  std::fflush(stdout);
}

}  // namespace run_report
