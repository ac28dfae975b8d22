#include "TForm1.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <iostream>

#include "platform/Log.h"
#include "platform/TermiosDriver.h"
#include "platform/UserText.h"
#include "ui_TForm1.h"

namespace {
const QString StartCaption = QStringLiteral("Start");
const QString StopCaption = QStringLiteral("Stop");
const QString Title = QStringLiteral("Velmora");

// What the erase questions say of an erase, and of the run it belongs to ("a run of about 0.9 s").
QString EraseParagraph(const std::string& ThisRun) {
  return QStringLiteral("The erase clears the whole chip, code protection and data EEPROM too.\nThis run: %1.")
      .arg(QString::fromStdString(ThisRun));
}

QString Text(std::string_view Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }

// What the word sets, then the word with its names, for the configuration question.
QString WordLines(const TChipModel& Chip, uint16_t Word) {
  return QString::fromStdString(DescribeConfiguration(Chip, Word) + "\n" + ConfigurationText(Chip, Word));
}
}  // namespace

const QString TForm1::RunInProgressText = QStringLiteral("a run is in progress: press Stop first");

platform::TResolvePort TForm1::Resolver() {
  return [this](const std::string& Name) { return PortMap.Resolve(Name); };
}

TForm1::TForm1(std::shared_ptr<platform::ISerialDriver> Driver, const QString& SettingsFile, IWindowDialogs* Given,
               QWidget* Parent)
    // A window of its own rather than a tool window: it gets a taskbar entry on every desktop.
    : QWidget(Parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      Controls(std::make_unique<Ui::TForm1>()),
      Session(*this, Driver ? std::move(Driver) : std::make_shared<platform::TTermiosDriver>(Resolver()), {},
              Resolver()),
      OwnDialogs(Given ? nullptr : std::make_unique<TQtWindowDialogs>(this)),
      Dialogs(Given ? Given : OwnDialogs.get()),
      Settings(SettingsFile) {
  Controls->setupUi(this);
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
  Controls->Label3->adjustSize();
  Controls->Label4->adjustSize();

  // What each fuse sets, and what a wrong choice does to the chip.
  Controls->CPCB->setToolTip(QStringLiteral(
      "CP: code protection: the chip can then be rewritten only after an erase, and cannot be read"));
  Controls->PWRTCB->setToolTip(
      QStringLiteral("PWRT: 72 ms power-up delay before the program starts\n"
                     "without it, a supply that rises slowly may start the program too early"));
  Controls->WDTCB->setToolTip(QStringLiteral("WDT: resets the chip unless the program clears the watchdog\n"
                                             "on for a program that never clears it, the chip keeps restarting"));

  connect(Controls->LoadButt, &QPushButton::clicked, this, &TForm1::LoadButtClick);
  connect(Controls->ExitButt, &QPushButton::clicked, this, &TForm1::ExitButtClick);
  connect(Controls->ScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBar1Change);
  for (QCheckBox* box : {Controls->CPCB, Controls->PWRTCB, Controls->WDTCB}) {
    connect(box, &QCheckBox::toggled, this, &TForm1::SaveSettings);
  }
  connect(Controls->CPCB, &QCheckBox::clicked, this, &TForm1::CPCBClick);
  EraseItem = new QAction(QStringLiteral("&Erase the chip"), this);
  EraseItem->setToolTip(QStringLiteral("program memory, ID words, configuration word and data EEPROM, protected or not"));
  connect(EraseItem, &QAction::triggered, this, &TForm1::EraseItemClick);
  EraseFirstItem = new QAction(QStringLiteral("Erase &before writing"), this);
  EraseFirstItem->setCheckable(true);
  connect(EraseFirstItem, &QAction::triggered, this, &TForm1::EraseFirstItemClick);
  // The adapter cannot tell which chip is in its socket: the user says, and the title shows it.
  ChipMenu = new QMenu(QStringLiteral("&Chip"), this);
  ChipMenu->setToolTipsVisible(true);
  ChipItems = new QActionGroup(this);
  for (const TChipModel& chip : ChipModels) {
    QAction* item = ChipMenu->addAction(Text(chip.Name));
    item->setCheckable(true);
    item->setToolTip(QStringLiteral("%1 words of program memory, %2 ms a programming cycle")
                         .arg(chip.ProgramWords)
                         .arg(std::chrono::duration<double, std::milli>(chip.ProgrammingCycle).count()));
    ChipItems->addAction(item);
    connect(item, &QAction::triggered, this, [this, &chip] { ChipItemClick(chip); });
  }
  Controls->ComEdit->Attach(PortMap, [this] { return Dialogs->ListDevices(); });
  connect(Controls->ComEdit, &TPortField::PortChosen, this, &TForm1::ComEditPortChosen);
  connect(Controls->ComEdit, &TPortField::DeviceChosen, this, &TForm1::ComEditDeviceChosen);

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
  QLabel* line = Controls->Label2;
  line->setText(line->fontMetrics().elidedText(text, Qt::ElideRight, line->width()));
  line->setToolTip(line->text() == text ? QString() : text);
  emit AddressShown(text);
}

void TForm1::ShowStatus(const std::string& Text, const std::string& Reason) {
  const QString text = QString::fromStdString(Text);
  Controls->Label1->setText(text);
  Controls->Label1->setToolTip(QString::fromStdString(Reason));
  emit StatusShown(text);
  // The reason is the user's to read, where the window is started from a terminal too; a file's
  // names the file and line, as editors read it.
  if (Text == RunText::FileError) {
    std::cerr << "velmora: " << Reason << std::endl;
  } else if (!Reason.empty()) {
    std::cerr << "velmora: " << Text << ": " << Reason << std::endl;
  }
}

void TForm1::ScrollBar1Change() {
  int position = Controls->ScrollBar1->value();
  Controls->OscLabel->setText(Text(OscillatorName(position)));
  const TOscillator& oscillator = Oscillators[position & 3];
  Controls->ScrollBar1->setToolTip(Text(oscillator.Name) + QStringLiteral(": ") + Text(oscillator.What) +
                                   QStringLiteral("\nthe wrong oscillator leaves the chip without a clock"));
  OscSelect = position;
  SaveSettings();
}

void TForm1::ComEditPortChosen(int Port) {
  Session.Serial1.SetPort(static_cast<sPorts>(Port));
  ShowStatus(RunText::Idle, "");
  SaveSettings();
}

void TForm1::ComEditDeviceChosen(int Port, const std::string& Path) {
  PortMap.Choose(Port, Path);
  qCDebug(platform::LogWindow, "COM%d: %s", Port, Path.empty() ? "no device chosen" : Path.c_str());
  Remembered.ChosenDevices = PortMap.ChosenDevices();
  Controls->ComEdit->ShowPort(Port);
  SaveSettings();
}

void TForm1::ShowProgress() {
  // Every message of the plan counts, so that the configuration phase is not shown as done.
  const std::size_t steps = Session.Progress().Plan().Steps.size();
  const std::size_t percent = steps > 0 ? std::min<std::size_t>(100, Session.Progress().StepsSent() * 100 / steps) : 100;
  // An en dash, as the desktop's own titles have.
  setWindowTitle(Title + QStringLiteral(" \u2013 ") + Text(ChosenChip->Name) + QStringLiteral(" \u2013 %1 %").arg(percent));
}

void TForm1::ShowTitle() { setWindowTitle(Title + QStringLiteral(" \u2013 ") + Text(ChosenChip->Name)); }

void TForm1::RestoreSettings() {
  Remembered = Settings.Values();
  PortMap = platform::TPortMap(Remembered.ChosenDevices);
  Session.Serial1.SetPort(static_cast<sPorts>(Remembered.Port));
  Controls->ComEdit->ShowPort(Remembered.Port);
  SetFuses({Remembered.Oscillator, false, Remembered.PWRT, Remembered.WDT});
  EraseFirstItem->setChecked(Remembered.EraseFirst);
  ChosenChip = Remembered.Chip ? Remembered.Chip : &DefaultChip();
  ChipItems->actions().at(static_cast<qsizetype>(ChosenChip - ChipModels))->setChecked(true);
  ShowTitle();
  Restored = true;
}

void TForm1::SaveSettings() {
  if (!Restored) return;
  Remembered.Port = Session.Serial1.GetPort();
  Remembered.Oscillator = Controls->ScrollBar1->value();
  Remembered.PWRT = Controls->PWRTCB->isChecked();
  Remembered.WDT = Controls->WDTCB->isChecked();
  Remembered.EraseFirst = EraseFirstItem->isChecked();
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
    // The status text stays the run's; why nothing happened is one hover away.
    Controls->Label1->setToolTip(RunInProgressText);
    qCDebug(platform::LogWindow, "close refused: a run is in progress");
  }
}

void TForm1::LoadButtClick() {
  if (Session.InProgress()) {
    Session.Stop();
    return;
  }
  // Where the dialog starts: the file named on the command line once, else the last directory.
  QString path = std::exchange(Preselected, QString());
  if (path.isEmpty() && !Remembered.HexDirectory.isEmpty() && QFileInfo(Remembered.HexDirectory).isDir()) {
    path = Remembered.HexDirectory;
  }
  if (!Dialogs->ChooseHexFile(path)) return;
  Remembered.HexDirectory = QFileInfo(path).absolutePath();
  SaveSettings();
  if (!Session.Open(path.toStdString(), *ChosenChip)) return;
  const bool eraseFirst = EraseFirstItem->isChecked();
  if (!SettleConfiguration() || !ConfirmRun(path, eraseFirst)) {
    Session.Cancel();
    return;
  }
  Session.Start(eraseFirst);
}

std::unique_ptr<QMenu> TForm1::MakeMenu() {
  auto menu = std::make_unique<QMenu>(this);
  EraseItem->setEnabled(!Session.InProgress());
  menu->addAction(EraseItem);
  menu->addAction(EraseFirstItem);
  menu->addSeparator();
  // A run plays a plan made for its chip.
  ChipMenu->setEnabled(!Session.InProgress());
  menu->addMenu(ChipMenu);
  return menu;
}

void TForm1::contextMenuEvent(QContextMenuEvent* Event) { MakeMenu()->exec(Event->globalPos()); }

void TForm1::EraseItemClick() {
  if (Session.InProgress()) return;
  const QString text = QStringLiteral("Erase the chip?\n\n") +
                       EraseParagraph("the erase, " + TProgrammerSession::RunLength(TRunPlan::Erase(*ChosenChip)));
  if (!Dialogs->AskErase(text, QStringLiteral("Erase"))) return;
  Session.OpenErase(*ChosenChip);
  Session.Start();
}

void TForm1::EraseFirstItemClick() { SaveSettings(); }

void TForm1::ChipItemClick(const TChipModel& Chip) {
  if (!Session.InProgress()) ChosenChip = &Chip;
  // The group has checked the item already; during a run the chip stays the run's.
  ChipItems->actions().at(static_cast<qsizetype>(ChosenChip - ChipModels))->setChecked(true);
  if (ChosenChip != &Chip) return;
  Remembered.Chip = &Chip;
  ShowTitle();
  SaveSettings();
}

void TForm1::CPCBClick(bool Checked) {
  // Before a run the question comes at Start, with the word the run will write.
  if (!Checked || !Session.InProgress() || AskingProtection) return;
  AskingProtection = true;
  const bool agreed = Dialogs->AskProtection(ProtectionText(Fuses()));
  AskingProtection = false;
  if (!agreed) Controls->CPCB->setChecked(false);
}

QString TForm1::ProtectionText(TFuses Fuses) const {
  Fuses.CP = true;
  return QStringLiteral("Write code protection?\n\nconfiguration word: %1\n\n"
                        "A protected chip can be rewritten only after an erase (\"Erase the chip\" or \"Erase before "
                        "writing\" in the window's context menu), and its program cannot be read.")
      .arg(QString::fromStdString(ConfigurationText(*ChosenChip, ConfigurationWord(*ChosenChip, Fuses))));
}

bool TForm1::ConfirmRun(const QString& Path, bool EraseFirst) {
  const TFuses fuses = Fuses();
  if (!fuses.CP && !EraseFirst) return true;
  const QString erase = EraseFirst ? EraseParagraph(TProgrammerSession::EraseFirstSummary(Session.FileCheck())) : QString();
  // With both, one question: the protection's, saying what the erase-first run writes.
  if (fuses.CP) return Dialogs->AskProtection(ProtectionText(fuses) + (EraseFirst ? "\n\n" + erase : QString()));
  const QString name = QString::fromStdString(platform::DisplayName(QFileInfo(Path).fileName().toStdString()));
  return Dialogs->AskErase(QStringLiteral("Erase the chip, then write %1?\n\n%2").arg(name, erase),
                           QStringLiteral("Erase and write"));
}

bool TForm1::SettleConfiguration() {
  const std::optional<TConfigurationDifference> differs = Session.ConfigurationDiffers(Fuses());
  if (!differs) return true;
  const std::optional<TFuses>& fileFuses = differs->AskedFuses;
  const QString text = QStringLiteral("The file asks for another configuration word than the window gives for the %1.\n\n"
                                      "file: %2\n\nwindow: %3")
                           .arg(Text(ChosenChip->Name), WordLines(*ChosenChip, differs->Asked),
                                WordLines(*ChosenChip, differs->Given));
  switch (Dialogs->AskConfiguration(text, fileFuses.has_value())) {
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

void TForm1::SetFuses(const TFuses& Fuses) {
  Controls->ScrollBar1->setValue(Fuses.OscSelect);
  ScrollBar1Change();  // no change signal when the position stays
  Controls->CPCB->setChecked(Fuses.CP);
  Controls->PWRTCB->setChecked(Fuses.PWRT);
  Controls->WDTCB->setChecked(Fuses.WDT);
}

void TForm1::Shutdown() { Session.Shutdown(); }

TFuses TForm1::Fuses() {
  return {OscSelect, Controls->CPCB->isChecked() && !AskingProtection, Controls->PWRTCB->isChecked(),
          Controls->WDTCB->isChecked()};
}

void TForm1::RunStarted() {
  ShowProgress();
  Controls->LoadButt->setText(StopCaption);
  Controls->ComEdit->setEnabled(false);
  // Exit does nothing during a run: shown as such, with why.
  Controls->ExitButt->setEnabled(false);
  Controls->ExitButt->setToolTip(RunInProgressText);
}

void TForm1::MessageSent() { ShowProgress(); }

void TForm1::RunEnded(eRunEnd) {
  ShowTitle();
  Controls->LoadButt->setText(StartCaption);
  Controls->ComEdit->setEnabled(true);
  Controls->ExitButt->setEnabled(true);
  Controls->ExitButt->setToolTip(QString());
}
