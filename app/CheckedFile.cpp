/*
 * Reads and checks a HEX file once for a chip, hashing with SHA-256 exactly the bytes the reader
 * pulls in. PlanOf hands out the plan while sharing ownership of the whole checked file.
 * CheckFailure formats the failure as path, line and reason, and ConfigurationDiffers compares the
 * file's configuration word with the one the fuses give.
 */
#include "app/CheckedFile.h"

#include <QCryptographicHash>

#include "platform/PrintableText.h"
#include "programming/HexFile.h"

std::shared_ptr<const TCheckedFile> CheckHexFileOnce(const std::string& Path, const TChipModel& Chip) {
  auto checked = std::make_shared<TCheckedFile>();
  checked->Path = Path;
  QCryptographicHash digest(QCryptographicHash::Sha256);
  THexFile file;
  // Every read feeds the digest, so the hash covers the bytes the check actually read.
  file.WatchReads([&digest](const char* Data, std::size_t Size) {
    digest.addData(QByteArrayView(Data, static_cast<qsizetype>(Size)));
  });
  // On an open failure the plan still gets its chip, and both Why and Reason carry the reader's
  // reason. Sha256 stays empty.
  if (!file.Open(Path)) {
    checked->Check.Plan.Chip = &Chip;
    checked->Check.Why = checked->Check.Reason = file.ErrorReason();
    return checked;
  }
  checked->Check = CheckHexFile(file, Chip);
  checked->Sha256 = digest.result().toHex().toStdString();
  return checked;
}

std::shared_ptr<const TRunPlan> PlanOf(const std::shared_ptr<const TCheckedFile>& File) {
  // Aliasing constructor: the pointer refers to the plan inside the file but keeps the whole
  // checked file alive.
  return std::shared_ptr<const TRunPlan>(File, &File->Check.Plan);
}

std::string CheckFailure(const TCheckedFile& File) {
  return platform::FileMessage(File.Path, File.Check.Line, File.Check.Why);
}

std::optional<TConfigurationDifference> ConfigurationDiffers(const THexCheck& Check, const TFuses& Given) {
  const std::optional<uint16_t> asked = Check.ConfigWord;
  const TChipModel& chip = *Check.Plan.Chip;
  const uint16_t given = ConfigurationWord(chip, Given);
  // There is no difference when the file holds no word or its word equals the fuses' word.
  // AskedFuses is empty when FusesOf cannot express the file's word.
  if (!asked || *asked == given) return std::nullopt;
  return TConfigurationDifference{*asked, given, FusesOf(chip, *asked)};
}
