#pragma once
// What the ledger keeps, as plain values: a series of serial numbers, a number's reservation and
// its end, and the record of a run. Callers never see SQL.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ledger {

// A series hands out Start, Start + Step, Start + 2 * Step, ... and keeps how they are written.
struct TSeries {
  std::string Name;
  int64_t Start = 0;
  int64_t Step = 1;
  std::string Placement;  // where the number goes, e.g. "eeprom:16", "id", "program:0x3F0"
  int Bytes = 0;
  std::string Format;  // e.g. "le", "bcd"
  std::string Chip;
};

// A number this process has reserved and not yet finished.
struct TReservation {
  std::string Series;
  int64_t Number = 0;
};

// A number's state: reserved while its run goes on, then written or spoiled; "written late" when
// it was spoiled as abandoned and its run completed all the same.
struct TNumber {
  int64_t Number = 0;
  std::string State;   // "reserved", "written", "spoiled", "written late"
  std::string Reason;  // why it was spoiled
  std::string Station;
  int64_t Pid = 0;
  std::string Reserved;  // UTC, ISO 8601
};

// One run of the tool, with or without a serial number.
struct TRun {
  std::chrono::system_clock::time_point Started;
  std::string Time;     // Started as UTC ISO 8601; filled in when read back
  std::string Station;  // the host name; filled in when recorded
  std::string Port;     // as the user named it
  std::string Device;
  std::string Chip;
  std::string File;
  std::string FileSha256;
  std::optional<uint16_t> ConfigurationWord;
  std::optional<uint16_t> Checksum;
  std::string Outcome;  // the run's final status, e.g. "Programming Complete"
  std::chrono::milliseconds Duration{0};
  std::optional<int64_t> Serial;
  std::string Series;   // empty without a serial
  std::string Command;  // "program", "batch", "erase" or "window"
  std::string Socket;   // which adapter of a gang; empty with one
};

// Which runs to list: all of one series, or of every series when empty; from Since on, when given.
struct TRunFilter {
  std::string Series;
  std::optional<std::chrono::system_clock::time_point> Since;
};

}  // namespace ledger
