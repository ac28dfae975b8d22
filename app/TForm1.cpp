#include "TForm1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <iostream>

#include "app/ProgrammerPort.h"
#include "platform/LastError.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/TickCount.h"

namespace {
const QString StartCaption = QStringLiteral("Start");
const QString StopCaption = QStringLiteral("Stop");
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

  SetUpProgrammerPort(Serial1);
  Serial1.OnTxEmpty = [this](TSerial* Sender) { Serial1TxEmpty(Sender); };
  Serial1.OnError = [this](TSerial* Sender) { Serial1Error(Sender); };

  Timer1.setInterval(30);
  Timer1.setTimerType(Qt::PreciseTimer);
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  ChooseHexFile = [this](QString& Path) { return RunOpenDialog(Path); };
  AskConfiguration = [this](const QString& Text, bool FileWordOffered) {
    return RunConfigurationQuestion(Text, FileWordOffered);
  };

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
  // The run's fields start as a new run has them.
  OscSelect = 0;
}

bool TForm1::RunInProgress() const { return Run.InProgress(); }

void TForm1::ShowAddress(const std::string& Text) {
  const QString text = QString::fromStdString(Text);
  // A failure's reason is longer than an address: cut to the line, whole in the tool tip.
  Label2->setText(Label2->fontMetrics().elidedText(text, Qt::ElideRight, Label2->width()));
  Label2->setToolTip(Label2->text() == text ? QString() : text);
  emit AddressShown(text);
}

void TForm1::ShowStatus(const std::string& Text, const std::string& Reason) {
  const QString text = QString::fromStdString(Text);
  Label1->setText(text);
  Label1->setToolTip(QString::fromStdString(Reason));
  emit StatusShown(text);
  if (!Reason.empty()) std::cerr << "velmora: " << Text << ": " << Reason << std::endl;
}

void TForm1::ScrollBar1Change() {
  int position = ScrollBar1->value();
  OscLabel->setText(QString::fromLatin1(OscillatorName(position)));
  OscSelect = position;
}

void TForm1::ComEditKeyPress(QChar& Key) {
  if (Key < QLatin1Char('1') || Key > QLatin1Char('4')) Key = QLatin1Char('1');
  Serial1.SetPort(static_cast<sPorts>(Key.unicode() - '0'));
  ShowStatus(RunText::Idle, "");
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
  if (!Run.InProgress()) close();
}

bool TForm1::FormCloseQuery() { return !Run.InProgress(); }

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
  if (Run.InProgress()) {
    Run.Stop();
    return;
  }
  QString path;
  if (!ChooseHexFile || !ChooseHexFile(path)) return;
  if (!Run.Open(path.toStdString())) return;
  if (!SettleConfiguration()) {
    Run.Cancel();
    return;
  }
  Serial1.SetActive(true);
  if (!Serial1.IsActive()) return;  // Serial1Error has ended it
  Run.Begin(platform::GetTickCount());
}

bool TForm1::SettleConfiguration() {
  const std::optional<uint16_t> asked = Run.FileCheck().ConfigWord;
  const uint16_t given = ConfigurationWord(Fuses());
  if (!asked || *asked == given) return true;
  const std::optional<TFuses> fileFuses = FusesOf(*asked);
  const QString text = QStringLiteral("The file asks for another configuration word than the window gives.\n\n"
                                      "file: %1\nwindow: %2")
                           .arg(QString::fromStdString(DescribeConfiguration(*asked)),
                                QString::fromStdString(DescribeConfiguration(given)));
  switch (AskConfiguration ? AskConfiguration(text, fileFuses.has_value()) : caCancel) {
    case caFile:
      if (!fileFuses) return false;
      SetFuses(*fileFuses);
      return true;
    case caWindow:
      return true;
    case caCancel:
      break;
  }
  return false;
}

TForm1::eConfigAnswer TForm1::RunConfigurationQuestion(const QString& Text, bool FileWordOffered) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora"), Text, QMessageBox::NoButton, this);
  QPushButton* file = FileWordOffered ? box.addButton(QStringLiteral("Use the &file's"), QMessageBox::AcceptRole) : nullptr;
  QPushButton* window = box.addButton(QStringLiteral("Use the &window's"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setEscapeButton(cancel);
  box.setDefaultButton(window);
  box.exec();
  if (file && box.clickedButton() == file) return caFile;
  if (box.clickedButton() == window) return caWindow;
  return caCancel;
}

void TForm1::SetFuses(const TFuses& Fuses) {
  ScrollBar1->setValue(Fuses.OscSelect);
  ScrollBar1Change();  // no change signal when the position stays
  CPCB->setChecked(Fuses.CP);
  PWRTCB->setChecked(Fuses.PWRT);
  WDTCB->setChecked(Fuses.WDT);
}

std::string TForm1::PortDevice() const {
  return platform::PortDevicePath("COM" + std::to_string(Serial1.GetPort())).value_or("COM" + std::to_string(Serial1.GetPort()));
}

void TForm1::Timer1Timer() { Run.Tick(platform::GetTickCount()); }

void TForm1::Serial1TxEmpty(TSerial*) { Run.TxEmpty(platform::GetTickCount()); }

void TForm1::Serial1Error(TSerial* Sender) {
  const int code = Sender->GetErrorCode();
  Run.SerialFailed(platform::DescribePortFailure(PortDevice(), code), platform::ShortPortFailure(code));
}

void TForm1::Shutdown() { Run.Shutdown(); }

void TForm1::Send(const std::string& Message) { Serial1.SendString(Message); }

void TForm1::Close() { Serial1.SetActive(false); }

TFuses TForm1::Fuses() { return {OscSelect, CPCB->isChecked(), PWRTCB->isChecked(), WDTCB->isChecked()}; }

void TForm1::RunStarted() {
  Timer1.start();
  LoadButt->setText(StopCaption);
  ComEdit->setEnabled(false);
}

void TForm1::RunEnded(eRunEnd) {
  Timer1.stop();
  LoadButt->setText(StartCaption);
  ComEdit->setEnabled(true);
}
