#include "app/CheckCommand.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "app/CommandLineRun.h"
#include "app/ExitStatus.h"
#include "app/ProgrammerSession.h"
#include "platform/PrintableText.h"
#include "programming/HexCheck.h"

namespace {

std::string Hex(unsigned Value, int Digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", Digits, Value);
  return text;
}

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
  const std::string& Path = Options.File;
  const TChipModel& chip = *Options.Chip;
  THexFile file;
  if (!file.Open(Path)) {
    std::fprintf(stderr, "velmora: %s\n", platform::FileMessage(Path, 0, file.ErrorReason()).c_str());
    return ExitFileError;
  }
  const THexCheck check = CheckHexFile(file, chip);
  if (!check.Passed) {
    std::fprintf(stderr, "velmora: %s\n", platform::FileMessage(Path, check.Line, check.Why).c_str());
    return ExitFileError;
  }
  std::printf("%s: %d lines, a run on a %s would write:\n", platform::DisplayName(Path).c_str(), check.Lines,
              Options.ChipText.c_str());
  std::printf("  program words: %d%s%s\n", check.Words, check.Words ? " at " : "", Ranges(check.Ranges).c_str());
  std::string ids;
  for (const auto& [word, value] : check.IdWords) ids += " " + Hex(word, 4) + "=" + Hex(value, 4);
  std::printf("  ID locations:%s\n", ids.empty() ? " none" : ids.c_str());
  std::string eeprom;
  for (const auto& [address, value] : check.EepromBytes) eeprom += " " + std::to_string(address) + "=" + Hex(value, 2);
  std::printf("  data EEPROM:%s\n", eeprom.empty() ? " none" : eeprom.c_str());
  // As `program` takes it: the file's word unless fuse options replace it.
  const uint16_t given = ConfigurationWord(chip, Options.Fuses);
  const bool filesWord = WritesFilesWord(chip, Options.FusesGiven, Options.OnlyCP, check.ConfigWord);
  const uint16_t written = filesWord ? *check.ConfigWord : given;
  if (!check.ConfigWord) {
    std::printf("  configuration word from the options: %s; the file holds none\n", ConfigurationText(chip, given).c_str());
  } else if (filesWord) {
    // As `program` would refuse it without the option that asks for it.
    const std::optional<TFuses> fuses = FusesOf(chip, *check.ConfigWord);
    const char* refused = !fuses                         ? "; program writes it only with --config-from-file"
                          : fuses->CP && !Options.OnlyCP ? "; program writes it only with --config-from-file or --cp alone"
                                                         : "";
    std::printf("  configuration word from the file: %s%s\n", ConfigurationText(chip, *check.ConfigWord).c_str(), refused);
  } else {
    std::printf("  configuration word from the options: %s; the file's, not written: %s\n",
                ConfigurationText(chip, given).c_str(),
                *check.ConfigWord == given ? "the same" : ConfigurationText(chip, *check.ConfigWord).c_str());
  }
  // What a reader shows for the chip once a run has written it, blank before or erased first.
  std::printf("  checksum %s\n", Hex(check.Plan.Checksum(written), 4).c_str());
  std::printf("  %zu messages, %llu characters, %s\n", check.Plan.Steps.size(),
              static_cast<unsigned long long>(check.Characters()), TProgrammerSession::RunLength(check.Plan).c_str());
  std::printf("  with --erase: %s\n", TProgrammerSession::EraseFirstSummary(check).c_str());
  return ExitComplete;
}
