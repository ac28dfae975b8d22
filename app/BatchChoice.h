#pragma once
// The window's batch as its user set it up: how many chips, and the serial numbers they get as the
// command line's options would say them, remembered in the settings and read with the command
// line's own parser when a batch starts.
#include <QString>
#include <string>

#include "programming/SerialNumber.h"

struct TBatchChoice {
  bool On = false;  // Start writes chip after chip
  int Count = 0;    // chips to write; 0: until the user ends the batch
  bool Serial = false;  // each chip gets a number of the series
  QString Start = QStringLiteral("1");
  QString Step = QStringLiteral("1");
  QString At = QStringLiteral("eeprom:0");  // as --serial-at takes it
  QString Bytes = QStringLiteral("2");      // ignored for the ID locations
  QString Format = QStringLiteral("le");
  QString Series;  // empty: the HEX file's name
  bool operator==(const TBatchChoice&) const = default;

  // The most chips a count takes.
  static constexpr int MostChips = 9999;

  // The options the command line would be given; none without Serial.
  TSerialOptions Options() const;
  // The placement for a run on Chip; a usage error in the command line's words otherwise.
  TSerialParse Placement(const TChipModel& Chip) const;
  // Why the choice cannot be a batch on Chip, or empty.
  std::string Problem(const TChipModel& Chip) const;
  // The series the chips of File take their numbers from.
  std::string SeriesFor(const std::string& File) const;
};
