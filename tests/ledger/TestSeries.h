#pragma once
// The series and the run the ledger tests and their helper processes record.
#include <chrono>
#include <string>

#include "ledger/LedgerRecords.h"

inline ledger::TSeries TestSeries(const std::string& Name) {
  return {Name, 1000, 1, "eeprom:16", 2, "le", "PIC16F84"};
}

inline ledger::TRun TestRun() {
  ledger::TRun run;
  run.Started = std::chrono::system_clock::now();
  run.Port = "1";
  run.Device = "/dev/pts/7";
  run.Chip = "PIC16F84";
  run.File = "blink.hex";
  run.FileSha256 = std::string(64, 'a');
  run.ConfigurationWord = 0x3FF1;
  run.Checksum = 0x2C1E;
  run.Outcome = "Programming Complete";
  run.Duration = std::chrono::milliseconds(9800);
  run.Command = "batch";
  return run;
}
