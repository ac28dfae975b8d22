#pragma once
// What the program remembers for its user between runs, in one INI file: by default
// ~/.config/velmora/velmora.conf (the directory from XDG_CONFIG_HOME when that is set).
#include <QSettings>
#include <QString>
#include <memory>

#include "app/BatchChoice.h"
#include "platform/PortNames.h"
#include "programming/ChipModel.h"

struct TRemembered {
  int Port = 1;        // the port field's digit, 1 to 4
  int Oscillator = 0;  // the oscillator scroll bar's position, 0 (RC) to 3
  // Code protection is not among them: every start begins with CP clear, so that no later file is
  // protected by a choice made for an earlier one.
  bool PWRT = false;
  bool WDT = false;
  bool EraseFirst = false;                 // "Erase before writing"
  const TChipModel* Chip = nullptr;        // one of ChipModels, last chosen in the window; null: none yet
  QString HexDirectory;                    // where the last HEX file was chosen from; empty: none yet
  platform::TChosenDevices ChosenDevices;  // COM number (1 to 9) -> device path
  TBatchChoice Batch;                      // the window's batch, on or off
  bool operator==(const TRemembered&) const = default;
};

class TSettings {
 public:
  // The user's file.
  static QString UserFile();

  // Reads File. One that is missing gives the defaults; one that cannot be read or holds
  // anything out of place gives them too, and says so once on standard error.
  explicit TSettings(const QString& File = UserFile());
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  const TRemembered& Values() const { return Current; }
  // Writes every value to the file at once (a file that was ignored is written anew).
  void Save(const TRemembered& Values);
  const QString& File() const { return Path; }

 private:
  QString Path;
  std::unique_ptr<QSettings> Store;
  TRemembered Current;
  bool Ignored = false;
  bool SaveFailed = false;
};
