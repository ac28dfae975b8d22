/*
 * Builds the batch dialog's widgets from a choice, splitting the choice's At text ("kind:address")
 * into a place and an address, and keeps the format list in step with the place through
 * PlaceChanged. Shown reads every widget back into a choice, joining place and address the same
 * way. Take runs the handed-in check on that choice: it keeps the choice and accepts only when the
 * check returns an empty text, and otherwise shows the text in red and stays open. "No batch"
 * accepts with On cleared, and Cancel rejects, leaving Chosen as it was passed in.
 */
#include "app/BatchDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The places in the order of the place list, as --serial-at names them.
enum ePlace { plEeprom, plId, plProgram };
// Indexed by ePlace and by the Place combo's index, so these three names must stay in the same
// order as the three items added to Place.
const char* const PlaceNames[] = {"eeprom", "id", "program"};
}  // namespace

TBatchDialog::TBatchDialog(const TBatchChoice& Choice, const QString& Ledger, TCheck Checker, QWidget* Parent)
    : QDialog(Parent), Check(std::move(Checker)), Chosen(Choice) {
  setWindowTitle(QStringLiteral("Velmora - Batch"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  Count = new QSpinBox(this);
  Count->setObjectName(QStringLiteral("Count"));
  // A value of 0 is shown as the special text "until ended" rather than as a number.
  Count->setRange(0, TBatchChoice::MostChips);
  Count->setSpecialValueText(QStringLiteral("until ended"));
  Count->setValue(Choice.Count);
  Count->setToolTip(QStringLiteral("the batch ends after this many chips, or when you end it at a chip's prompt"));
  top->addRow(QStringLiteral("&Chips:"), Count);
  layout->addLayout(top);

  Serial = new QGroupBox(QStringLiteral("&Serial numbers"), this);
  Serial->setObjectName(QStringLiteral("Serial"));
  Serial->setCheckable(true);
  Serial->setChecked(Choice.Serial);
  auto* form = new QFormLayout(Serial);
  Start = new QLineEdit(Choice.Start, Serial);
  Start->setObjectName(QStringLiteral("Start"));
  Start->setToolTip(QStringLiteral("the series' first number: decimal, or hexadecimal after 0x"));
  form->addRow(QStringLiteral("S&tart:"), Start);
  Step = new QLineEdit(Choice.Step, Serial);
  Step->setObjectName(QStringLiteral("Step"));
  form->addRow(QStringLiteral("St&ep:"), Step);
  Place = new QComboBox(Serial);
  Place->setObjectName(QStringLiteral("Place"));
  Place->addItems({QStringLiteral("data EEPROM"), QStringLiteral("ID locations"),
                   QStringLiteral("program memory (RETLW words)")});
  // At is split at its first colon: "eeprom:0x10" gives kind "eeprom" and address "0x10", and "id"
  // gives kind "id" and an empty address. A kind that matches no name leaves the combo on its
  // first item.
  const QString at = Choice.At.trimmed();
  const qsizetype colon = at.indexOf(QLatin1Char(':'));
  const QString kind = colon < 0 ? at : at.left(colon);
  for (int i = 0; i < 3; ++i) {
    if (kind == QLatin1String(PlaceNames[i])) Place->setCurrentIndex(i);
  }
  form->addRow(QStringLiteral("&Placed in:"), Place);
  Address = new QLineEdit(colon < 0 ? QString() : at.mid(colon + 1), Serial);
  Address->setObjectName(QStringLiteral("Address"));
  Address->setToolTip(QStringLiteral("the first EEPROM byte or program word: decimal, or hexadecimal after 0x"));
  form->addRow(QStringLiteral("&Address:"), Address);
  Bytes = new QSpinBox(Serial);
  Bytes->setObjectName(QStringLiteral("Bytes"));
  Bytes->setRange(1, 4);
  // A Bytes text that is not a number converts to 0 and is clamped to 1; "7" becomes 4.
  Bytes->setValue(std::clamp(Choice.Bytes.toInt(), 1, 4));
  form->addRow(QStringLiteral("&Bytes:"), Bytes);
  Format = new QComboBox(Serial);
  Format->setObjectName(QStringLiteral("Format"));
  form->addRow(QStringLiteral("&Format:"), Format);
  Series = new QLineEdit(Choice.Series, Serial);
  Series->setObjectName(QStringLiteral("Series"));
  Series->setPlaceholderText(QStringLiteral("the HEX file's name"));
  Series->setToolTip(QStringLiteral("the series keeps its start, step and placement: continuing it with others is refused"));
  form->addRow(QStringLiteral("Se&ries:"), Series);
  layout->addWidget(Serial);
  // This is called once by hand so that the format list exists before the chosen format is
  // selected. The signal is connected only afterwards, so the earlier setCurrentIndex does not
  // trigger it. A format that is not in the list leaves the list's first item selected.
  PlaceChanged();
  Format->setCurrentText(Choice.Format);
  connect(Place, &QComboBox::currentIndexChanged, this, &TBatchDialog::PlaceChanged);

  auto* ledger = new QLabel(QStringLiteral("Numbers and runs recorded in %1").arg(Ledger), this);
  ledger->setWordWrap(true);
  layout->addWidget(ledger);
  Problem = new QLabel(this);
  Problem->setObjectName(QStringLiteral("Problem"));
  Problem->setWordWrap(true);
  Problem->setStyleSheet(QStringLiteral("color: #a00000"));
  Problem->hide();
  layout->addWidget(Problem);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("&Set batch"), QDialogButtonBox::AcceptRole);
  QPushButton* none = buttons->addButton(QStringLiteral("&No batch"), QDialogButtonBox::DestructiveRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TBatchDialog::Take);
  // Only On is cleared; the other fields of Chosen keep the values the dialog was opened with.
  connect(none, &QPushButton::clicked, this, [this] {
    Chosen.On = false;
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// ID locations take no address or byte count, so those fields are disabled and the formats offered
// differ. The previous format is kept if the new list also has it: "bcd" survives a switch from
// eeprom to id, while "le" falls back to "hex".
void TBatchDialog::PlaceChanged() {
  const bool id = Place->currentIndex() == plId;
  Address->setEnabled(!id);
  Bytes->setEnabled(!id);
  const QString was = Format->currentText();
  Format->clear();
  if (id) {
    Format->addItems({QStringLiteral("hex"), QStringLiteral("bcd")});
  } else {
    Format->addItems({QStringLiteral("le"), QStringLiteral("be"), QStringLiteral("bcd"), QStringLiteral("ascii")});
  }
  if (Format->findText(was) >= 0) Format->setCurrentText(was);
}

// Starts from Chosen so that any fields the dialog does not show pass through unchanged. At is
// rebuilt as, for example, "program:0x3F0", or as "id" alone. Bytes is written even while its
// field is disabled.
TBatchChoice TBatchDialog::Shown() const {
  TBatchChoice choice = Chosen;
  choice.On = true;
  choice.Count = Count->value();
  choice.Serial = Serial->isChecked();
  choice.Start = Start->text().trimmed();
  choice.Step = Step->text().trimmed();
  const int place = Place->currentIndex();
  choice.At = QLatin1String(PlaceNames[place]);
  if (place != plId) choice.At += QLatin1Char(':') + Address->text().trimmed();
  choice.Bytes = QString::number(Bytes->value());
  choice.Format = Format->currentText();
  choice.Series = Series->text().trimmed();
  return choice;
}

// Chosen changes only when the check returns an empty text, so a refused attempt leaves Choice()
// as it was. An empty text also hides the Problem label again.
void TBatchDialog::Take() {
  const TBatchChoice choice = Shown();
  const QString problem = Check(choice);
  Problem->setText(problem);
  Problem->setVisible(!problem.isEmpty());
  if (!problem.isEmpty()) return;
  Chosen = choice;
  accept();
}
