#pragma once
// `velmora program`: the window's programming run, driven from the command line on a
// QCoreApplication loop, without a display.
#include <string>

#include "programming/Configuration.h"

struct TProgramOptions {
  std::string File;
  std::string Port = "1";       // 1 to 9, as COM1 to COM9, or a device path
  TFuses Fuses;                 // what the configuration word is built from
  bool ConfigFromFile = false;  // take the file's configuration word instead
  bool Quiet = false;
};

// Exit status: 0 "Programming Complete", 1 "File Error", 2 a configuration word the options
// cannot take from the file, 3 "Serial Error", 128 + the signal that stopped the run.
int ProgramChip(const TProgramOptions& Options);
