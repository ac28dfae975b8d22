#pragma once
// `velmora program` and `velmora erase`: the window's programming session, driven from the
// command line on a QCoreApplication loop, without a display.
#include <string>

#include "programming/ChipModel.h"
#include "programming/Configuration.h"

struct TProgramOptions {
  std::string File;             // empty: erase the chip, and nothing else
  const TChipModel* Chip = &DefaultChip();
  std::string ChipText;         // the chip, and where the choice came from: "PIC16F84A (--chip)"
  std::string Port;             // the device path (a COM number is resolved before)
  TFuses Fuses;                 // what the configuration word is built from
  bool FusesGiven = false;      // a fuse option was given: the options' word replaces the file's
  bool ConfigFromFile = false;  // the file's configuration word, said outright
  bool Erase = false;           // erase the chip first
  bool Quiet = false;
};

// The exit status (ExitStatus.h): 2 for a configuration word the options cannot take from the
// file, or code protection not asked for; 128 + the signal that stopped the run.
int ProgramChip(const TProgramOptions& Options);
