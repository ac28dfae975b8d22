/*
 * Keeps what the window remembers between runs in one INI file through QSettings. The constructor
 * checks that the file can be read and is text. It then lets Read check every key into a fresh
 * TRemembered, and only a fully clean read replaces the defaults in Current; any problem ignores
 * the whole file with one warning. Save copies the values into Current and rewrites every key,
 * clearing the store first if the file was ignored, then syncs. Read and Save share the Key names,
 * and BatchTexts pairs six keys with TBatchChoice fields for both.
 */
#include "app/Settings.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <array>
#include <optional>

#include "app/Log.h"

namespace {
namespace Key {
const QString Port = QStringLiteral("Window/Port");
const QString Oscillator = QStringLiteral("Window/Oscillator");
// Written by earlier versions; dropped at the next save.
const QString CP = QStringLiteral("Window/CP");
const QString PWRT = QStringLiteral("Window/PWRT");
const QString WDT = QStringLiteral("Window/WDT");
const QString EraseFirst = QStringLiteral("Window/EraseBeforeWriting");
const QString Chip = QStringLiteral("Window/Chip");  // its name: "PIC16F84A"
const QString HexDirectory = QStringLiteral("Window/HexDirectory");
// A group: Save removes it whole before writing the chosen devices, so a device no longer chosen
// leaves no key behind.
const QString Devices = QStringLiteral("Devices");  // Devices/COM1 ... Devices/COM9
const QString BatchOn = QStringLiteral("Batch/On");
const QString BatchCount = QStringLiteral("Batch/Count");
const QString BatchSerial = QStringLiteral("Batch/Serial");
// The serial options as typed, checked when a batch starts, for the chip chosen then.
const QString BatchStart = QStringLiteral("Batch/Start");
const QString BatchStep = QStringLiteral("Batch/Step");
const QString BatchAt = QStringLiteral("Batch/At");
const QString BatchBytes = QStringLiteral("Batch/Bytes");
const QString BatchFormat = QStringLiteral("Batch/Format");
const QString BatchSeries = QStringLiteral("Batch/Series");
}  // namespace Key

// The batch's texts with their keys.
std::array<std::pair<const QString*, QString TBatchChoice::*>, 6> BatchTexts() {
  // Member pointers let Read and Save walk the same six pairs, reaching each field of any
  // TBatchChoice as batch.*field.
  return {{{&Key::BatchStart, &TBatchChoice::Start},
           {&Key::BatchStep, &TBatchChoice::Step},
           {&Key::BatchAt, &TBatchChoice::At},
           {&Key::BatchBytes, &TBatchChoice::Bytes},
           {&Key::BatchFormat, &TBatchChoice::Format},
           {&Key::BatchSeries, &TBatchChoice::Series}}};
}

// For example, 3 gives "Devices/COM3".
QString DeviceKey(int Number) { return Key::Devices + QStringLiteral("/COM") + QString::number(Number); }

// The INI reader takes almost anything, binary junk included, without an error of its own: the
// file must be text before its values are believed.
bool IsText(const QString& Path) {
  QFile file(Path);
  // A missing file also lands here, so it passes as text and Read then finds no keys, giving the
  // defaults without a warning.
  if (!file.open(QIODevice::ReadOnly)) return true;  // QSettings reports what it cannot read
  const QByteArray bytes = file.readAll();
  // A NUL byte is valid UTF-8, so it needs its own test.
  if (bytes.contains('\0')) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  // hasError catches malformed sequences; the replacement-character test also refuses a file that
  // holds U+FFFD itself.
  return !utf8.hasError() && !text.contains(QChar::ReplacementCharacter);
}

// A value as its setting's type; nullopt when the file holds something else there.
std::optional<int> IntIn(const QVariant& Value, int Low, int High) {
  // INI values come back as strings, and an Int is one stored during this run; a value such as "1,
  // 2" comes back as a list and is refused.
  if (Value.typeId() != QMetaType::QString && Value.typeId() != QMetaType::Int) return std::nullopt;
  bool ok = false;
  // Trimmed, so " 3 " reads as 3 for Port, while "5" is out of the range 1 to 4 and gives nullopt.
  const int n = Value.toString().trimmed().toInt(&ok);
  if (!ok || n < Low || n > High) return std::nullopt;
  return n;
}
// Only the exact lowercase words count: "True", "1" or "yes" give nullopt.
std::optional<bool> Bool(const QVariant& Value) {
  if (Value.typeId() == QMetaType::Bool) return Value.toBool();
  if (Value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = Value.toString().trimmed();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

// Reads every setting the file has; the reason when one of them is out of place.
QString Read(QSettings& Store, TRemembered& Into) {
  // A missing key keeps Into's default and succeeds; a present key that does not convert fails, so
  // Read stops at the first bad key and names it.
  auto take = [&Store](const QString& Name, auto Convert, auto& Field) -> bool {
    if (!Store.contains(Name)) return true;
    const auto value = Convert(Store.value(Name));
    if (!value) return false;
    Field = *value;
    return true;
  };
  auto port = [](const QVariant& V) { return IntIn(V, 1, 4); };
  auto oscillator = [](const QVariant& V) { return IntIn(V, 0, 3); };
  if (!take(Key::Port, port, Into.Port)) return Key::Port + QStringLiteral(" is not 1 to 4");
  if (!take(Key::Oscillator, oscillator, Into.Oscillator)) return Key::Oscillator + QStringLiteral(" is not 0 to 3");
  for (auto [name, field] :
       {std::pair{&Key::PWRT, &Into.PWRT}, {&Key::WDT, &Into.WDT}, {&Key::EraseFirst, &Into.EraseFirst}}) {
    if (!take(*name, Bool, *field)) return *name + QStringLiteral(" is not true or false");
  }
  if (Store.contains(Key::Chip)) {
    const QVariant value = Store.value(Key::Chip);
    // Anything but a string, or a name FindChip does not know, ends in the message listing every
    // chip name.
    const TChipModel* chip = value.typeId() == QMetaType::QString ? FindChip(value.toString().toStdString()) : nullptr;
    if (!chip) return Key::Chip + QStringLiteral(" is not ") + QString::fromStdString(ChipNames());
    Into.Chip = chip;
  }
  if (Store.contains(Key::HexDirectory)) {
    const QVariant value = Store.value(Key::HexDirectory);
    if (value.typeId() != QMetaType::QString) return Key::HexDirectory + QStringLiteral(" is not one path");
    Into.HexDirectory = value.toString();
  }
  TBatchChoice& batch = Into.Batch;
  for (auto [name, field] : {std::pair{&Key::BatchOn, &batch.On}, {&Key::BatchSerial, &batch.Serial}}) {
    if (!take(*name, Bool, *field)) return *name + QStringLiteral(" is not true or false");
  }
  // The count runs from 0 up to TBatchChoice::MostChips.
  auto count = [](const QVariant& V) { return IntIn(V, 0, TBatchChoice::MostChips); };
  if (!take(Key::BatchCount, count, batch.Count)) {
    return Key::BatchCount + QStringLiteral(" is not 0 to %1").arg(TBatchChoice::MostChips);
  }
  auto text = [](const QVariant& V) -> std::optional<QString> {
    if (V.typeId() != QMetaType::QString) return std::nullopt;
    return V.toString();
  };
  for (const auto& [name, field] : BatchTexts()) {
    if (!take(*name, text, batch.*field)) return *name + QStringLiteral(" is not one line of text");
  }
  // Only COM1 to COM9 are looked up; other keys under Devices are neither read nor refused.
  for (int number = 1; number <= 9; ++number) {
    if (!Store.contains(DeviceKey(number))) continue;
    const QVariant value = Store.value(DeviceKey(number));
    const QString path = value.toString();
    if (value.typeId() != QMetaType::QString || !path.startsWith(QLatin1Char('/'))) {
      return DeviceKey(number) + QStringLiteral(" is not a device path");
    }
    Into.ChosenDevices[number] = path.toStdString();
  }
  // An empty reason means every present key passed; the constructor tests exactly that.
  return {};
}

void Warn(const QString& Path, const char* What, const QString& Why) {
  qCWarning(LogSettings, "settings file %s %s: %s", qUtf8Printable(Path), What, qUtf8Printable(Why));
}
}  // namespace

QString TSettings::UserFile() {
  // Named here rather than from the application: the command line and the window share one file.
  // The native format's name ends in .conf; its contents are INI all the same.
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"), QStringLiteral("velmora"))
      .fileName();
}

// Read fills a local TRemembered, so a file that fails partway leaves Current entirely at the
// defaults rather than half taken.
TSettings::TSettings(const QString& File) : Path(File), Store(std::make_unique<QSettings>(File, QSettings::IniFormat)) {
  QString problem;
  if (Store->status() != QSettings::NoError) {
    problem = QStringLiteral("it cannot be read");
  } else if (!IsText(File)) {
    problem = QStringLiteral("it is not text");
  } else {
    TRemembered read;
    problem = Read(*Store, read);
    if (problem.isEmpty()) Current = read;
  }
  if (!problem.isEmpty()) {
    // Ignored makes the next Save clear the store, so none of the refused content survives the
    // rewrite.
    Ignored = true;
    Warn(Path, "ignored", problem);
  }
}

void TSettings::Save(const TRemembered& Values) {
  Current = Values;
  if (Ignored) {
    Store->clear();  // nothing of what was ignored is written back
    Ignored = false;
  }
  // Every field is written on each save, whether or not it changed since the last one.
  Store->setValue(Key::Port, Values.Port);
  Store->setValue(Key::Oscillator, Values.Oscillator);
  Store->remove(Key::CP);
  Store->setValue(Key::PWRT, Values.PWRT);
  Store->setValue(Key::WDT, Values.WDT);
  Store->setValue(Key::EraseFirst, Values.EraseFirst);
  // With no chip chosen the key is removed, so the next read keeps the default of null.
  if (Values.Chip) {
    Store->setValue(Key::Chip, QString::fromUtf8(Values.Chip->Name.data(), static_cast<qsizetype>(Values.Chip->Name.size())));
  } else {
    Store->remove(Key::Chip);
  }
  Store->setValue(Key::HexDirectory, Values.HexDirectory);
  const TBatchChoice& batch = Values.Batch;
  Store->setValue(Key::BatchOn, batch.On);
  Store->setValue(Key::BatchCount, batch.Count);
  Store->setValue(Key::BatchSerial, batch.Serial);
  for (const auto& [name, field] : BatchTexts()) Store->setValue(*name, batch.*field);
  // Removes every COMn key, so a device chosen before and cleared since is not written back.
  Store->remove(Key::Devices);
  for (const auto& [number, path] : Values.ChosenDevices) {
    Store->setValue(DeviceKey(number), QString::fromStdString(path));
  }
  // sync writes the file now, and its status shows whether the write worked.
  Store->sync();
  // SaveFailed is never reset here, so this object warns only at its first failed save.
  if (Store->status() == QSettings::AccessError && !SaveFailed) {
    SaveFailed = true;
    Warn(Path, "not saved", QStringLiteral("it cannot be written"));
  }
}
