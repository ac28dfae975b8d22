#include "TForm1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <iostream>

#include "platform/LastError.h"
#include "platform/TickCount.h"
#include "programming/PulseFrames.h"

namespace {
const QString StartCaption = QStringLiteral("Start");
const QString StopCaption = QStringLiteral("Stop");
const char* const OscillatorNames[] = {"RC", "HS", "XT", "LP"};
}  // namespace

TForm1::TForm1(std::shared_ptr<platform::ISerialDriver> Driver, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint), Serial1(std::move(Driver)) {
  setupUi(this);

  QFont font = this->font();
  // Where the classic face is missing, prefer faces of its width: the captions are sized for it.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
  font.setPixelSize(11);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
  setFixedSize(231, 104);
  // These two labels size themselves to their caption; the others keep their fixed size.
  Label3->adjustSize();
  Label4->adjustSize();

  Serial1.SetBaudrate(1200);
  Serial1.SetRxQueueSize(100);
  Serial1.SetTxQueueSize(100);
  Serial1.SetCheckParity(false);
  Serial1.SetNotifyErrors(neEvent);
  Serial1.OnTxEmpty = [this](TSerial* Sender) { Serial1TxEmpty(Sender); };
  Serial1.OnError = [this](TSerial* Sender) { Serial1Error(Sender); };

  Timer1.setInterval(30);
  Timer1.setTimerType(Qt::PreciseTimer);
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  ChooseHexFile = [this](QString& Path) { return RunOpenDialog(Path); };

  connect(LoadButt, &QPushButton::clicked, this, &TForm1::LoadButtClick);
  connect(ExitButt, &QPushButton::clicked, this, &TForm1::ExitButtClick);
  connect(ScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBar1Change);
  ComEdit->installEventFilter(this);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  FormCreate();
}

TForm1::~TForm1() {
  // Close while the handlers can still run, then make sure nothing calls back into a half-gone window.
  Timer1.stop();
  Serial1.SetActive(false);
  Serial1.OnTxEmpty = nullptr;
  Serial1.OnError = nullptr;
}

void TForm1::FormCreate() {
  Record = THexRecord{};
  LastTxEmptyTime = 0;
  ReadyToSend = false;
  NeedLine = false;
  ConfigDone = false;
  ConfigStep = -1;
  StartStep = 0;
  OscSelect = 0;
}

bool TForm1::RunInProgress() const { return LoadButt->text() == StopCaption; }

void TForm1::ShowAddress(const QString& Text) {
  Label2->setText(Text);
  emit AddressShown(Text);
}

void TForm1::ShowStatus(const QString& Text, const QString& Reason) {
  Label1->setText(Text);
  Label1->setToolTip(Reason);
  emit StatusShown(Text);
  if (!Reason.isEmpty()) std::cerr << "velmora: " << Text.toStdString() << ": " << Reason.toStdString() << std::endl;
}

void TForm1::ScrollBar1Change() {
  int position = ScrollBar1->value();
  OscLabel->setText(QString::fromLatin1(OscillatorNames[position & 3]));
  OscSelect = position;
}

void TForm1::ComEditKeyPress(QChar& Key) {
  if (Key < QLatin1Char('1') || Key > QLatin1Char('4')) Key = QLatin1Char('1');
  Serial1.SetPort(static_cast<sPorts>(Key.unicode() - '0'));
  ShowStatus(QStringLiteral("Idle"));
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != ComEdit || Event->type() != QEvent::KeyPress) return QWidget::eventFilter(Watched, Event);
  auto* keyEvent = static_cast<QKeyEvent*>(Event);
  // Only keys that type a character count as a key press (backspace and Enter do; Tab moves on).
  if (keyEvent->text().isEmpty() || keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab) {
    return QWidget::eventFilter(Watched, Event);
  }
  QChar key = keyEvent->text().at(0);
  ComEditKeyPress(key);
  ComEdit->insert(QString(key));  // the field keeps at most one character
  return true;
}

void TForm1::ExitButtClick() {
  if (LoadButt->text() == StartCaption) close();
}

bool TForm1::FormCloseQuery() { return LoadButt->text() != StopCaption; }

void TForm1::closeEvent(QCloseEvent* Event) {
  if (FormCloseQuery()) {
    Event->accept();
    emit Closed();
  } else {
    Event->ignore();
  }
}

bool TForm1::RunOpenDialog(QString& Path) {
  // Made when first needed: the dialog starts a file system watcher thread of its own.
  if (!OpenDialog1) {
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    // "*" rather than "*.*": on Linux many files have no dot in their name.
    OpenDialog1->setNameFilters({QStringLiteral("Hex Files (*.hex)"), QStringLiteral("All Files (*)")});
  }
  OpenDialog1->selectFile(QStringLiteral("*.hex"));
  if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return false;
  Path = OpenDialog1->selectedFiles().constFirst();
  return true;
}

void TForm1::LoadButtClick() {
  if (LoadButt->text() == StopCaption) {
    Timer1.stop();
    ShowStatus(QStringLiteral("Idle"));
    ShowAddress(QString());
    Serial1.SetActive(false);
    LoadButt->setText(StartCaption);
    ComEdit->setEnabled(true);
    HexFile.Close();
    return;
  }

  QString path;
  if (!ChooseHexFile || !ChooseHexFile(path)) return;
  ShowAddress(QString());
  if (!HexFile.Open(path.toStdString())) {
    ShowStatus(QStringLiteral("File Error"), QString::fromStdString(platform::ErrorMessage(HexFile.ErrorCode())));
    return;
  }
  Label1->setToolTip(QString());  // the last failure's reason no longer applies
  Serial1.SetActive(true);
  if (!Serial1.IsActive()) return;  // Serial1Error has ended it

  ReadyToSend = true;
  Timer1.start();
  LastTxEmptyTime = platform::GetTickCount();
  NeedLine = true;
  AnyLineRead = false;
  Record.WordAddress = 0;
  Record.PendingIncrements = 0;
  ShowStatus(QStringLiteral("Programming Location"));
  LoadButt->setText(StopCaption);
  ConfigDone = false;
  ConfigStep = -1;
  StartStep = 0;
  ComEdit->setEnabled(false);
}

void TForm1::EndRunWithFileError(QString Reason) {
  Timer1.stop();
  if (HexFile.Failed()) Reason = QString::fromStdString(platform::ErrorMessage(HexFile.ErrorCode()));
  ShowStatus(QStringLiteral("File Error"), Reason);
  ShowAddress(QString());
  HexFile.Close();
  Serial1.SetActive(false);
  LoadButt->setText(StartCaption);
  ComEdit->setEnabled(true);
}

void TForm1::Timer1Timer() {
  if (!ReadyToSend || platform::TickDifference(platform::GetTickCount(), LastTxEmptyTime) < 10) return;

  // The first two acting ticks of a run send nothing.
  if (StartStep == 0) {
    StartStep = 3;
    return;
  }
  if (StartStep == 3) {
    ShowStatus(QStringLiteral("Programming Location"));
    StartStep = 4;
    return;
  }

  if (NeedLine) {
    NeedLine = false;
    if (HexFile.AtEnd()) {
      // A file without a single line is no program: writing only the configuration word (code
      // protection, say) to a chip nothing was written to must not pass for success.
      if (!AnyLineRead) {
        EndRunWithFileError(QStringLiteral("The file holds no lines"));
        return;
      }
      if (ConfigDone) {
        Timer1.stop();
        HexFile.Close();
        Serial1.SetActive(false);
        ShowStatus(QStringLiteral("Programming Complete"));
        LoadButt->setText(StartCaption);
        ComEdit->setEnabled(true);
        return;
      }
      if (ConfigStep == -1) {
        ShowStatus(QStringLiteral("Set Configuration"));
        ShowAddress(QString());
        Serial1.SendString(ConfigurationEntryMessage);
        ReadyToSend = false;
        ConfigStep = 0;
      } else if (ConfigStep == 7) {
        Serial1.SendString(ConfigurationWordMessage(OscSelect, CPCB->isChecked(), PWRTCB->isChecked(), WDTCB->isChecked()));
        ConfigDone = true;
        ReadyToSend = false;
      } else {
        ++ConfigStep;
        Serial1.SendString(IncrementMessage);
        ReadyToSend = false;
      }
      NeedLine = true;
      return;
    }

    std::string line;
    if (!HexFile.ReadLine(line)) {
      EndRunWithFileError();
      return;
    }
    AnyLineRead = true;
    Record.DataPos = 0;
    switch (Record.CheckHexRecord(line)) {
      case 0:
        EndRunWithFileError();
        return;
      case 1:
        ReadyToSend = false;
        break;
      default:
        Record.DataPos = 0;
        Record.DataChars[0] = 0;
        break;
    }
  }

  // WordAddress before NextStep is the address of a word it decides to program.
  int32_t address = Record.WordAddress;
  switch (Record.NextStep()) {
    case TRecordStep::UsedUp:
      NeedLine = true;
      return;
    case TRecordStep::Increment:
      Serial1.SendString(IncrementMessage);
      return;
    case TRecordStep::Word:
      ShowAddress(QString::number(address));
      Serial1.SendString(WordMessage(Record.WordFrame));
      return;
  }
}

void TForm1::Serial1TxEmpty(TSerial*) {
  LastTxEmptyTime = platform::GetTickCount();
  ReadyToSend = true;
}

void TForm1::Serial1Error(TSerial* Sender) {
  // Closing a port that has just failed can fail too (a device that is gone refuses the purge);
  // that report comes back here from inside the close below and has nothing to add.
  if (ClosingAfterError) return;
  Timer1.stop();
  ShowStatus(QStringLiteral("Serial Error"), QString::fromStdString(platform::ErrorMessage(Sender->GetErrorCode())));
  ShowAddress(QString());
  HexFile.Close();
  ClosingAfterError = true;
  Serial1.SetActive(false);
  ClosingAfterError = false;
  LoadButt->setText(StartCaption);
  ComEdit->setEnabled(true);
}

void TForm1::Shutdown() {
  Timer1.stop();
  HexFile.Close();
  Serial1.SetActive(false);
  LoadButt->setText(StartCaption);
  ComEdit->setEnabled(true);
}
