#pragma once
// A HEX file read and checked once, before any run, for a run on one chip: the check's findings
// and plan, and the SHA-256 of the bytes the check read. It is shared and never changed: runs play
// its plan, one after another or several at once, and the file is not read again.
#include <memory>
#include <optional>
#include <string>

#include "programming/Configuration.h"
#include "programming/HexCheck.h"

struct TCheckedFile {
  std::string Path;  // as the user named it
  THexCheck Check;
  std::string Sha256;  // lower-case hex, of what the check read; empty when it could not be opened
};

// Reads and checks Path for a run on Chip. The result says whether a run may start (Check.Passed).
std::shared_ptr<const TCheckedFile> CheckHexFileOnce(const std::string& Path, const TChipModel& Chip);

// The plan a run plays, owned with the file it came from.
std::shared_ptr<const TRunPlan> PlanOf(const std::shared_ptr<const TCheckedFile>& File);

// "blink.hex:37: checksum does not match", as editors and build tools read it.
std::string CheckFailure(const TCheckedFile& File);

// The file asks for another configuration word than the one the fuses give.
struct TConfigurationDifference {
  uint16_t Asked = 0;
  uint16_t Given = 0;
  std::optional<TFuses> AskedFuses;  // the fuses that make the file's word, if the controls can show it
};
std::optional<TConfigurationDifference> ConfigurationDiffers(const THexCheck& Check, const TFuses& Given);
