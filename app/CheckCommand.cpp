/*
 * Reads the file once and reports either the line a run would stop at or what a run would write.
 * The report covers program word ranges, ID words, EEPROM bytes, the configuration word and where
 * it comes from, the checksum, the message count and run length, the erase-first estimate and an
 * optional serial placement. The lines go to standard output, or to standard error with --json, in
 * which case a report object built alongside them is printed as one document by finish.
 */
#include "app/CheckCommand.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "app/CheckedFile.h"
#include "app/CommandLineRun.h"
#include "app/ExitStatus.h"
#include "app/ProgrammerSession.h"
#include "app/RunReport.h"
#include "platform/PrintableText.h"
#include "programming/HexCheck.h"

namespace {

// Zero-pads to at least Digits uppercase digits, so Hex(0x3F, 3) gives "0x03F". Callers pass at
// most 4 digits, which fits the 16-character buffer.
std::string Hex(unsigned Value, int Digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", Digits, Value);
  return text;
}

// Joins ranges with ", " and prints a single-word range once, e.g. "0x000-0x01F, 0x2007"; a value
// wider than three digits is printed in full.
std::string Ranges(const std::vector<TWordRange>& Ranges) {
  std::string text;
  for (const TWordRange& r : Ranges) {
    if (!text.empty()) text += ", ";
    text += Hex(static_cast<unsigned>(r.First), 3);
    if (r.Last != r.First) text += "-" + Hex(static_cast<unsigned>(r.Last), 3);
  }
  return text;
}

}  // namespace

int CheckFile(const TCheckOptions& Options) {
  const TChipModel& chip = *Options.Chip;
  const std::shared_ptr<const TCheckedFile> checked = CheckHexFileOnce(Options.File, chip);
  const THexCheck& check = checked->Check;
  QJsonObject report{{"command", "check"}, {"chip", QString::fromUtf8(chip.Name.data(), static_cast<qsizetype>(chip.Name.size()))}};
  run_report::AddFile(report, *checked);
  // Every exit path returns through finish, which prints the JSON only with --json. The run status
  // text is filled in only for a file error.
  auto finish = [&](eOutcome Outcome, const std::string& Said, int Status) {
    if (Options.Json) {
      run_report::AddOutcome(report, Outcome, Outcome == eOutcome::FileError ? RunStatusText(eRunStatus::FileError) : "",
                             Said, Status);
      run_report::Print(report);
    }
    return Status;
  };
  if (!check.Passed) {
    const std::string message = CheckFailure(*checked);
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    // Added only when the check located the failure at a line.
    if (check.Line > 0) report["line"] = check.Line;
    return finish(eOutcome::FileError, message, ExitFileError);
  }
  // With --json the document is standard output's, and these lines go beside it.
  std::FILE* out = Options.Json ? stderr : stdout;
  std::fprintf(out, "%s: %d lines, a run on a %s would write:\n", platform::DisplayName(Options.File).c_str(), check.Lines,
               Options.ChipText.c_str());
  std::fprintf(out, "  program words: %d%s%s\n", check.Words, check.Words ? " at " : "", Ranges(check.Ranges).c_str());
  std::string ids;
  for (const auto& [word, value] : check.IdWords) ids += " " + Hex(word, 4) + "=" + Hex(value, 4);
  std::fprintf(out, "  ID locations:%s\n", ids.empty() ? " none" : ids.c_str());
  std::string eeprom;
  for (const auto& [address, value] : check.EepromBytes) eeprom += " " + std::to_string(address) + "=" + Hex(value, 2);
  std::fprintf(out, "  data EEPROM:%s\n", eeprom.empty() ? " none" : eeprom.c_str());
  // As `program` takes it: the file's word unless fuse options replace it.
  const uint16_t given = ConfigurationWord(chip, Options.Fuses);
  // Follows program's rule: the file's word is written only when WritesFilesWord allows it, and
  // otherwise the word built from the fuse options is written.
  const bool filesWord = WritesFilesWord(chip, Options.FusesGiven, Options.OnlyCP, check.ConfigWord);
  const uint16_t written = filesWord ? *check.ConfigWord : given;
  std::string refused;
  if (!check.ConfigWord) {
    std::fprintf(out, "  configuration word from the options: %s; the file holds none\n",
                 ConfigurationText(chip, given).c_str());
  } else if (filesWord) {
    // As `program` would refuse it without the option that asks for it.
    const std::optional<TFuses> fuses = FusesOf(chip, *check.ConfigWord);
    // The file's word is refused when it has no fuse form, or when it sets code protection (CP)
    // and --cp was not given alone.
    refused = !fuses                         ? "program writes it only with --config-from-file"
              : fuses->CP && !Options.OnlyCP ? "program writes it only with --config-from-file or --cp alone"
                                             : "";
    std::fprintf(out, "  configuration word from the file: %s%s%s\n", ConfigurationText(chip, *check.ConfigWord).c_str(),
                 refused.empty() ? "" : "; ", refused.c_str());
  } else {
    std::fprintf(out, "  configuration word from the options: %s; the file's, not written: %s\n",
                 ConfigurationText(chip, given).c_str(),
                 *check.ConfigWord == given ? "the same" : ConfigurationText(chip, *check.ConfigWord).c_str());
  }
  // What a reader shows for the chip once a run has written it, blank before or erased first.
  const uint16_t checksum = check.Plan.Checksum(written);
  std::fprintf(out, "  checksum %s\n", Hex(checksum, 4).c_str());
  const std::string length = TProgrammerSession::RunLength(check.Plan);
  std::fprintf(out, "  %zu messages, %llu characters, %s\n", check.Plan.Steps.size(),
               static_cast<unsigned long long>(check.Characters()), length.c_str());
  const std::string eraseFirst = TProgrammerSession::EraseFirstSummary(check);
  std::fprintf(out, "  with --erase: %s\n", eraseFirst.c_str());
  if (Options.Serial) {
    // A series that goes on starts from its last number, not from --serial's: the places are the same.
    const TSerialApplied applied = ApplySerial(check, *Options.Serial, Options.Serial->Start);
    // The checksum is recomputed from a plan built over the serial-applied image, using the same
    // configuration word as the plain checksum.
    const uint16_t serialChecksum = TRunPlan::Of(applied.Image, chip).Checksum(written);
    std::fprintf(out, "  serial numbers at %s; %s; checksum %s with it\n", Options.Serial->Describe().c_str(),
                 applied.Describe().c_str(), Hex(serialChecksum, 4).c_str());
    QJsonObject serial = run_report::Serial(*Options.Serial, applied);
    serial["checksum"] = serialChecksum;
    report["serial"] = serial;
  }

  QJsonObject word = run_report::Configuration(chip, written);
  word["from"] = filesWord ? "file" : "options";
  if (!refused.empty()) word["refused"] = QString::fromStdString(refused);
  report["configuration_word"] = word;
  if (check.ConfigWord) report["file_configuration_word"] = run_report::Configuration(chip, *check.ConfigWord);
  report["checksum"] = checksum;
  const auto characterTime = TProgrammerSession::CharacterTime();
  // Both estimates come from the per-character time; the erase-first estimate uses the plan's
  // AfterErase form.
  report["estimate_s"] = run_report::Seconds(check.Plan.Duration(characterTime));
  report["erase_first_estimate_s"] = run_report::Seconds(check.Plan.AfterErase().Duration(characterTime));
  // Pluralizes by count: 1 gives "1 ID word", while 0 or 3 give "0 ID words" or "3 ID words".
  auto count = [](std::size_t N, const char* What) { return std::to_string(N) + " " + What + (N == 1 ? "" : "s"); };
  const std::string said = "a run would write " + count(static_cast<std::size_t>(check.Words), "program word") + ", " +
                           count(check.IdWords.size(), "ID word") + " and " +
                           count(check.EepromBytes.size(), "data EEPROM byte") + ", " + length;
  return finish(eOutcome::Complete, said, ExitComplete);
}
