#pragma once
// The last run the tool made on each port device, kept in the settings file both faces share: the
// adapter cannot read a chip back, so what the tool itself left on a port is all it can warn of (a
// chip it protected takes nothing more until it is erased).
#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

class TProgrammingRun;

struct TLastRun {
  bool CodeProtection = false;  // the configuration word it wrote turned protection on
  bool Erased = false;          // it erased the chip, first or only
  QDateTime When;               // UTC
  bool operator==(const TLastRun&) const = default;
};

class TLastRuns {
 public:
  // File is the settings file (TSettings::File()).
  explicit TLastRuns(QString File) : Path(std::move(File)) {}

  // What the last run on Device left; nullopt when none is known.
  std::optional<TLastRun> Find(const std::string& Device) const;
  // Keeps what Run left on Device, once it has ended. A run that wrote no configuration word and
  // finished no erase changed nothing of protection: what was known stays.
  void Remember(const std::string& Device, const TProgrammingRun& Run);
  void Remember(const std::string& Device, const TLastRun& Run);

 private:
  QString Path;
};
