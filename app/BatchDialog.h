#pragma once
// The window's "Batch..." dialog: how many chips, and where each chip's serial number goes, with
// the ledger that keeps them named; a choice is taken only once the check handed in passes it.
// Its fields carry their names as objects ("Start", "Place", ...).
#include <QDialog>
#include <functional>

#include "app/BatchChoice.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TBatchDialog final : public QDialog {
 public:
  // Check says what is wrong with a choice, or nothing.
  using TCheck = std::function<QString(const TBatchChoice&)>;
  TBatchDialog(const TBatchChoice& Choice, const QString& Ledger, TCheck Check, QWidget* Parent);

  // What the user set; On is false after "No batch".
  const TBatchChoice& Choice() const { return Chosen; }

 private:
  TBatchChoice Shown() const;
  void PlaceChanged();
  void Take();

  TCheck Check;
  TBatchChoice Chosen;
  QSpinBox* Count = nullptr;
  QGroupBox* Serial = nullptr;
  QLineEdit* Start = nullptr;
  QLineEdit* Step = nullptr;
  QComboBox* Place = nullptr;
  QLineEdit* Address = nullptr;
  QSpinBox* Bytes = nullptr;
  QComboBox* Format = nullptr;
  QLineEdit* Series = nullptr;
  QLabel* Problem = nullptr;
};
