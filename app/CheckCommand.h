#pragma once
// `velmora check`: the file read as a run reads it, and what a run would write, or the line it
// would stop at.
#include <string>

#include <optional>

#include "programming/ChipModel.h"
#include "programming/Configuration.h"
#include "programming/SerialNumber.h"

struct TCheckOptions {
  std::string File;
  const TChipModel* Chip = &DefaultChip();
  std::string ChipText;  // the chip, and where the choice came from: "PIC16F84A (--chip)"
  TFuses Fuses;
  bool FusesGiven = false;  // fuse options (or --config) were given: a run writes their word, not the file's
  bool OnlyCP = false;      // --cp and no other fuse option: consent to a file's protecting word
  bool Json = false;        // the findings as one JSON document on standard output, the lines on standard error
  std::optional<TSerialPlacement> Serial;  // what a batch's first number would replace
};

int CheckFile(const TCheckOptions& Options);
