/*
 * Keeps one entry per port device in a Qt settings array in an INI file. Find reads the whole
 * array and returns the entry whose Device matches. Remember reads the array, replaces that
 * device's entry, and writes the array back in full. ReadAll skips entries that fail its checks,
 * so a rewrite drops them.
 */
#include "app/LastRuns.h"

#include <QSettings>
#include <vector>

#include "app/Log.h"
#include "programming/ProgrammingRun.h"

namespace {
// An array of its own beside the window's settings: [LastRuns] 1\Device=/dev/ttyUSB0 ... size=1.
const QString Group = QStringLiteral("LastRuns");
namespace Key {
const QString Device = QStringLiteral("Device");
const QString CodeProtection = QStringLiteral("CodeProtection");
const QString Erased = QStringLiteral("Erased");
const QString When = QStringLiteral("When");
}  // namespace Key

struct TEntry {
  QString Device;
  TLastRun Run;
};

// Only the exact texts "true" and "false" count; anything else, a missing key included, gives
// nullopt and so rejects the entry.
std::optional<bool> Bool(const QVariant& Value) {
  const QString text = Value.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

// An entry out of place is passed over: it only means one warning fewer, and the next run on any
// port writes the list anew without it.
std::vector<TEntry> ReadAll(QSettings& Store) {
  std::vector<TEntry> entries;
  const int size = Store.beginReadArray(Group);
  for (int i = 0; i < size; ++i) {
    Store.setArrayIndex(i);
    const QString device = Store.value(Key::Device).toString();
    const std::optional<bool> protection = Bool(Store.value(Key::CodeProtection));
    const std::optional<bool> erased = Bool(Store.value(Key::Erased));
    const QDateTime when = QDateTime::fromString(Store.value(Key::When).toString(), Qt::ISODate);
    // An entry is kept only with a device path starting with '/', both flags readable and a valid
    // ISO time; When is then held in UTC.
    if (!device.startsWith(QLatin1Char('/')) || !protection || !erased || !when.isValid()) {
      qCDebug(LogSettings, "%s entry %d passed over", qUtf8Printable(Group), i + 1);
      continue;
    }
    entries.push_back({device, {*protection, *erased, when.toUTC()}});
  }
  Store.endArray();
  return entries;
}
}  // namespace

std::optional<TLastRun> TLastRuns::Find(const std::string& Device) const {
  QSettings store(Path, QSettings::IniFormat);
  const QString device = QString::fromStdString(Device);
  for (const TEntry& e : ReadAll(store)) {
    if (e.Device == device) return e.Run;
  }
  return std::nullopt;
}

void TLastRuns::Remember(const std::string& Device, const TProgrammingRun& Run) {
  const bool erased = Run.EraseDone();
  // Nothing is kept for an empty device name, or when the run neither erased nor wrote the
  // configuration, so the earlier entry stays.
  if (Device.empty() || (!erased && !Run.ConfigurationWritten())) return;
  Remember(Device, TLastRun{Run.ProtectionWritten(), erased, QDateTime::currentDateTimeUtc()});
}

void TLastRuns::Remember(const std::string& Device, const TLastRun& Run) {
  // Read again at each run: the other face may have written the file since.
  QSettings store(Path, QSettings::IniFormat);
  std::vector<TEntry> entries = ReadAll(store);
  const QString device = QString::fromStdString(Device);
  // The device's old entry is removed and the new one appended, so there is one entry per device
  // with the newest last.
  std::erase_if(entries, [&](const TEntry& E) { return E.Device == device; });
  entries.push_back({device, Run});
  // The group is cleared before writing so no index beyond the new size survives from a longer old
  // array.
  store.remove(Group);
  store.beginWriteArray(Group, static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    store.setArrayIndex(static_cast<int>(i));
    store.setValue(Key::Device, entries[i].Device);
    store.setValue(Key::CodeProtection, entries[i].Run.CodeProtection);
    store.setValue(Key::Erased, entries[i].Run.Erased);
    store.setValue(Key::When, entries[i].Run.When.toUTC().toString(Qt::ISODate));
  }
  store.endArray();
  store.sync();
}
