#pragma once
// The emulated chip's view of a run in one line, one token per command: "D3001" Load Data, "B"
// Begin Programming, "I" Increment Address, "C0000" Load Configuration; "?NN" any other.
#include <cstdio>
#include <string>

#include "emulator/ChipEmulator.h"

inline std::string ChipTranscript(const TChipSession& Session) {
  std::string out;
  char token[16];
  for (const TChipMessage& m : Session.Messages) {
    switch (m.Command) {
      case ccLoadData: std::snprintf(token, sizeof token, "D%04X", m.Frame); break;
      case ccLoadConfiguration: std::snprintf(token, sizeof token, "C%04X", m.Frame); break;
      case ccBeginProgramming: std::snprintf(token, sizeof token, "B"); break;
      case ccIncrementAddress: std::snprintf(token, sizeof token, "I"); break;
      default: std::snprintf(token, sizeof token, "?%02X", m.Command); break;
    }
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}
