#pragma once
// `velmora program` and `velmora erase`: the window's programming session, driven from the
// command line on a QCoreApplication loop, without a display.
#include <cstdint>
#include <optional>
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
  bool OnlyCP = false;          // --cp and no other fuse option: consent to a file's protecting word
  bool ConfigFromFile = false;  // the file's configuration word, said outright
  bool Erase = false;           // erase the chip first
  bool Quiet = false;
};

// Whether program writes the file's configuration word FileWord rather than the options' word:
// when no fuse option is given, or --cp alone consents to a word that turns protection on.
bool WritesFilesWord(const TChipModel& Chip, bool FusesGiven, bool OnlyCP, std::optional<uint16_t> FileWord);

// The exit status (ExitStatus.h): 2 for a configuration word the options cannot take from the
// file, or code protection not asked for; 128 + the signal that stopped the run.
int ProgramChip(const TProgramOptions& Options);
