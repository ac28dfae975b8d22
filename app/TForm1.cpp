#include "TForm1.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "platform/LastError.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"

namespace {
const QString StartCaption = QStringLiteral("Start");
const QString StopCaption = QStringLiteral("Stop");
const QString Title = QStringLiteral("Velmora");

// What the port field takes as a choice of port: a key that types a printable character, and
// Backspace. Delete types U+007F under X; shortcuts and cursor keys are the field's own.
bool ChoosesPort(const QKeyEvent& Key) {
  if (Key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (Key.key() == Qt::Key_Backspace) return true;
  return !Key.text().isEmpty() && Key.text().at(0).isPrint();
}
}  // namespace

TForm1::TForm1(std::shared_ptr<platform::ISerialDriver> Driver, const QString& SettingsFile, QWidget* Parent)
    // A window of its own rather than a tool window: it gets a taskbar entry on every desktop.
    : QWidget(Parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      Session(*this, std::move(Driver)),
      Settings(SettingsFile) {
  setupUi(this);
  setWindowIcon(QIcon(QStringLiteral(":/icons/velmora.png")));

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

  ChooseHexFile = [this](QString& Path) { return RunOpenDialog(Path); };
  AskConfiguration = [this](const QString& Text, bool FileWordOffered) {
    return RunConfigurationQuestion(Text, FileWordOffered);
  };

  connect(LoadButt, &QPushButton::clicked, this, &TForm1::LoadButtClick);
  connect(ExitButt, &QPushButton::clicked, this, &TForm1::ExitButtClick);
  connect(ScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBar1Change);
  for (QCheckBox* box : {CPCB, PWRTCB, WDTCB}) connect(box, &QCheckBox::toggled, this, &TForm1::SaveSettings);
  ComEdit->installEventFilter(this);
  // Whatever else edits the field (a paste, a drop, Delete) leaves it showing the port in use.
  connect(ComEdit, &QLineEdit::textEdited, this, [this] { ComEdit->setText(QString::number(Session.Serial1.GetPort())); });
  ListDevices = [] { return platform::ListSerialDevices(); };
  ComEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ComEdit, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { MakePortMenu()->exec(ComEdit->mapToGlobal(At)); });

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  FormCreate();
  RestoreSettings();
}

TForm1::~TForm1() {
  // Ended while the window can still show it.
  Session.Shutdown();
}

void TForm1::FormCreate() {
  // The run's fields start as a new run has them.
  OscSelect = 0;
}

bool TForm1::RunInProgress() const { return Session.InProgress(); }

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
  SaveSettings();
}

void TForm1::ComEditKeyPress(QChar& Key) {
  if (Key < QLatin1Char('1') || Key > QLatin1Char('4')) Key = QLatin1Char('1');
  Session.Serial1.SetPort(static_cast<sPorts>(Key.unicode() - '0'));
  // The field shows the port in use, whatever it showed before.
  ComEdit->setText(QString(Key));
  ShowStatus(RunText::Idle, "");
  ShowPortDevice();
  SaveSettings();
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != ComEdit || Event->type() != QEvent::KeyPress) return QWidget::eventFilter(Watched, Event);
  auto* keyEvent = static_cast<QKeyEvent*>(Event);
  if (!ChoosesPort(*keyEvent)) return QWidget::eventFilter(Watched, Event);
  QChar key = keyEvent->key() == Qt::Key_Backspace ? QChar(u'\b') : keyEvent->text().at(0);
  ComEditKeyPress(key);
  return true;
}

std::unique_ptr<QMenu> TForm1::MakePortMenu() {
  auto menu = std::make_unique<QMenu>(ComEdit);
  const int number = Session.Serial1.GetPort();
  const std::optional<std::string> chosen = platform::ChosenDevice(number);
  auto* group = new QActionGroup(menu.get());
  auto offer = [&](const QString& Text, const std::string& Path) {
    QAction* action = menu->addAction(Text);
    action->setCheckable(true);
    action->setChecked(chosen.value_or(std::string()) == Path);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, Path] { ChoosePortDevice(Path); });
  };
  menu->addSection(QStringLiteral("Device for COM%1").arg(number));
  // The stable name is the one remembered: a converter plugged in again may get another ttyUSB.
  for (const platform::TSerialDevice& device : ListDevices ? ListDevices() : std::vector<platform::TSerialDevice>{}) {
    if (device.ById.empty()) {
      offer(QString::fromStdString(device.Path), device.Path);
    } else {
      offer(QStringLiteral("%1 (%2)").arg(QString::fromStdString(device.ById), QString::fromStdString(device.Path)),
            device.ById);
    }
  }
  if (group->actions().isEmpty()) menu->addAction(QStringLiteral("No USB serial device found"))->setEnabled(false);
  menu->addSeparator();
  offer(QStringLiteral("/dev/ttyS%1 (none chosen)").arg(number - 1), std::string());
  if (chosen && std::find_if(group->actions().cbegin(), group->actions().cend(),
                             [](const QAction* A) { return A->isChecked(); }) == group->actions().cend()) {
    // Chosen once, not present now: shown so that it can be seen and dropped.
    offer(QString::fromStdString(*chosen) + QStringLiteral(" (not present)"), *chosen);
  }
  return menu;
}

void TForm1::ChoosePortDevice(const std::string& Path) {
  const int number = Session.Serial1.GetPort();
  platform::SetChosenDevice(number, Path);
  if (Path.empty()) {
    Remembered.ChosenDevices.erase(number);
  } else {
    Remembered.ChosenDevices[number] = Path;
  }
  ShowPortDevice();
  SaveSettings();
}

void TForm1::ShowPortDevice() {
  const int number = Session.Serial1.GetPort();
  QString tip = QStringLiteral("COM%1 is %2").arg(number).arg(QString::fromStdString(PortDevice()));
  const std::string variable = "VELMORA_COM" + std::to_string(number);
  if (std::getenv(variable.c_str())) tip += QStringLiteral(", from %1").arg(QString::fromStdString(variable));
  ComEdit->setToolTip(tip + QStringLiteral("\nRight-click to choose the device"));
}

void TForm1::ShowProgress() {
  // Every message of the plan counts, so that the configuration phase is not shown as done.
  const std::size_t steps = Session.FileCheck().Plan.Steps.size();
  const std::size_t percent = steps > 0 ? std::min<std::size_t>(100, Session.Progress().StepsSent() * 100 / steps) : 100;
  // An en dash, as the desktop's own titles have.
  setWindowTitle(Title + QStringLiteral(" \u2013 %1 %").arg(percent));
}

void TForm1::RestoreSettings() {
  Remembered = Settings.Values();
  LoadChosenDevices(Settings);
  Session.Serial1.SetPort(static_cast<sPorts>(Remembered.Port));
  ComEdit->setText(QString::number(Remembered.Port));
  ShowPortDevice();
  SetFuses({Remembered.Oscillator, Remembered.CP, Remembered.PWRT, Remembered.WDT});
  Restored = true;
}

void TForm1::SaveSettings() {
  if (!Restored) return;
  Remembered.Port = Session.Serial1.GetPort();
  Remembered.Oscillator = ScrollBar1->value();
  Remembered.CP = CPCB->isChecked();
  Remembered.PWRT = PWRTCB->isChecked();
  Remembered.WDT = WDTCB->isChecked();
  if (Remembered != Settings.Values()) Settings.Save(Remembered);
}

void TForm1::ExitButtClick() {
  if (!Session.InProgress()) close();
}

bool TForm1::FormCloseQuery() { return !Session.InProgress(); }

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
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    // "*" rather than "*.*": on Linux many files have no dot in their name.
    OpenDialog1->setNameFilters({QStringLiteral("Hex Files (*.hex)"), QStringLiteral("All Files (*)")});
  }
  if (!Remembered.HexDirectory.isEmpty() && QFileInfo(Remembered.HexDirectory).isDir()) {
    OpenDialog1->setDirectory(Remembered.HexDirectory);
  }
  if (!Preselected.isEmpty()) {
    OpenDialog1->setDirectory(QFileInfo(Preselected).absolutePath());
    OpenDialog1->selectFile(QFileInfo(Preselected).fileName());
    Preselected.clear();
  } else {
    OpenDialog1->selectFile(QStringLiteral("*.hex"));
  }
  const bool accepted = OpenDialog1->exec() == QDialog::Accepted;
  // Qt's own dialog can leave its file name completion list open after Return: a popup of its
  // own that would take the next click meant for this window.
  for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
    if (completer->popup()) completer->popup()->hide();
  }
  if (!accepted || OpenDialog1->selectedFiles().isEmpty()) return false;
  Path = OpenDialog1->selectedFiles().constFirst();
  return true;
}

void TForm1::LoadButtClick() {
  if (Session.InProgress()) {
    Session.Stop();
    return;
  }
  QString path;
  if (!ChooseHexFile || !ChooseHexFile(path)) return;
  Remembered.HexDirectory = QFileInfo(path).absolutePath();
  SaveSettings();
  if (!Session.Open(path.toStdString())) return;
  if (!SettleConfiguration()) {
    Session.Cancel();
    return;
  }
  Session.Start();
}

bool TForm1::SettleConfiguration() {
  const std::optional<TConfigurationDifference> differs = Session.ConfigurationDiffers(Fuses());
  if (!differs) return true;
  const std::optional<TFuses>& fileFuses = differs->AskedFuses;
  const QString text = QStringLiteral("The file asks for another configuration word than the window gives.\n\n"
                                      "file: %1\nwindow: %2")
                           .arg(QString::fromStdString(DescribeConfiguration(differs->Asked)),
                                QString::fromStdString(DescribeConfiguration(differs->Given)));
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
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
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

std::string TForm1::PortDevice() const { return Session.Device(); }

void TForm1::Shutdown() { Session.Shutdown(); }

TFuses TForm1::Fuses() { return {OscSelect, CPCB->isChecked(), PWRTCB->isChecked(), WDTCB->isChecked()}; }

void TForm1::RunStarted() {
  ShowProgress();
  LoadButt->setText(StopCaption);
  ComEdit->setEnabled(false);
}

void TForm1::MessageSent() { ShowProgress(); }

void TForm1::RunEnded(eRunEnd) {
  setWindowTitle(Title);
  LoadButt->setText(StartCaption);
  ComEdit->setEnabled(true);
}
