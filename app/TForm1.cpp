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
#include <QTimer>
#include <algorithm>
#include <iostream>

#include "app/Log.h"
#include "platform/PrintableText.h"
#include "platform/TermiosDriver.h"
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

const QString CPTip =
    QStringLiteral("CP: code protection: the chip can then be rewritten only after an erase, and cannot be read");

QString Text(std::string_view Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }

// What the word sets, then the word with its names, for the configuration question.
QString WordLines(const TChipModel& Chip, uint16_t Word) {
  return QString::fromStdString(DescribeConfiguration(Chip, Word) + "\n" + ConfigurationText(Chip, Word));
}
}  // namespace

const QString TForm1::RunInProgressText = QStringLiteral("a run is in progress: press Stop first");
const QString TForm1::LedgerErrorText = QStringLiteral("Ledger Error");

platform::TResolvePort TForm1::Resolver() {
  return [this](const std::string& Name) { return PortMap.Resolve(Name); };
}

TForm1::TForm1(std::shared_ptr<platform::ISerialDriver> Driver, const QString& SettingsFile, IWindowDialogs* Given,
               const QString& Ledger, QWidget* Parent)
    // A window of its own rather than a tool window: it gets a taskbar entry on every desktop.
    : QWidget(Parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      Controls(std::make_unique<Ui::TForm1>()),
      Session(Driver ? std::move(Driver) : std::make_shared<platform::TTermiosDriver>(Resolver()), {}, Resolver()),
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
  Controls->CPCB->setToolTip(CPTip);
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
  BatchItem = new QAction(QStringLiteral("&Batch..."), this);
  BatchItem->setCheckable(true);
  BatchItem->setToolTip(QStringLiteral("Start writes chip after chip, each with its own serial number"));
  connect(BatchItem, &QAction::triggered, this, &TForm1::BatchItemClick);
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
  // Every run is recorded; where, the menu says.
  LedgerPlace = ledger::ParseLedgerLocation(Ledger.toStdString(), LedgerProblem);
  LedgerItem = new QAction(this);
  LedgerItem->setEnabled(false);
  LedgerItem->setText(QStringLiteral("Runs recorded in %1").arg(QString::fromStdString(LedgerName())));
  LedgerItem->setToolTip(QStringLiteral("every run of the window is recorded in this ledger; 'velmora log' lists them"));
  Controls->ComEdit->Attach(PortMap, [this] { return Dialogs->ListDevices(); });
  connect(Controls->ComEdit, &TPortField::PortChosen, this, &TForm1::ComEditPortChosen);
  connect(Controls->ComEdit, &TPortField::DeviceChosen, this, &TForm1::ComEditDeviceChosen);

  Session.SetFusesProvider([this] { return Fuses(); });
  Session.SetEraseFirstWay("\"Erase before writing\" in the context menu");
  connect(&Session, &TProgrammerSession::StatusChanged, this, &TForm1::SessionStatus);
  connect(&Session, &TProgrammerSession::AddressChanged, this, &TForm1::ShowAddress);
  connect(&Session, &TProgrammerSession::RunStarted, this, &TForm1::RunStarted);
  connect(&Session, &TProgrammerSession::MessageSent, this, &TForm1::ShowProgress);
  connect(&Session, &TProgrammerSession::RunEnded, this, &TForm1::RunEnded);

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

void TForm1::ShowAddress(const QString& text) {
  // A failure's reason is longer than an address: cut to the line, whole in the tool tip.
  QLabel* line = Controls->Label2;
  line->setText(line->fontMetrics().elidedText(text, Qt::ElideRight, line->width()));
  line->setToolTip(line->text() == text ? QString() : text);
  emit AddressShown(text);
}

void TForm1::ShowStatus(const QString& Text, const QString& Reason) {
  Controls->Label1->setText(Text);
  Controls->Label1->setToolTip(Reason);
  emit StatusShown(Text);
}

void TForm1::SessionStatus(eRunStatus Status, const QString& Reason) {
  const QString text = QString::fromStdString(RunStatusText(Status));
  ShowStatus(text, Reason);
  // The reason is the user's to read, where the window is started from a terminal too.
  if (!Reason.isEmpty()) std::cerr << "velmora: " << text.toStdString() << ": " << Reason.toStdString() << std::endl;
  if (Status == eRunStatus::SetConfiguration && Session.InProgress()) {
    // The word is built from the box when it is sent: from here on, the box is what is written.
    Controls->CPCB->setEnabled(false);
    Controls->CPCB->setToolTip(CPTip + QStringLiteral("\nthe configuration word is on its way: not to be changed in this run"));
  }
  if (!Session.InProgress() && !LateProtectionAnswer.isEmpty()) AddToStatusReason(std::exchange(LateProtectionAnswer, {}));
}

void TForm1::AddToStatusReason(const QString& Note) {
  const QString reason = Controls->Label1->toolTip();
  Controls->Label1->setToolTip(reason.isEmpty() ? Note : reason + QStringLiteral("; ") + Note);
  std::cerr << "velmora: " << Note.toStdString() << std::endl;
}

void TForm1::PreselectHexFile(const QString& Path) {
  Preselected = Path;
  const QString name = QString::fromStdString(platform::DisplayName(QFileInfo(Path).fileName().toStdString()));
  // Which file Start writes, where the address line stands idle.
  ShowAddress(name);
  Controls->LoadButt->setToolTip(QStringLiteral("Start writes %1; the next Start asks for a file").arg(name));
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
  ShowStatus(QString::fromStdString(RunStatusText(eRunStatus::Idle)), {});
  SaveSettings();
}

void TForm1::ComEditDeviceChosen(int Port, const std::string& Path) {
  PortMap.Choose(Port, Path);
  qCDebug(LogWindow, "COM%d: %s", Port, Path.empty() ? "no device chosen" : Path.c_str());
  Remembered.ChosenDevices = PortMap.ChosenDevices();
  Controls->ComEdit->ShowPort(Port);
  SaveSettings();
}

void TForm1::ShowProgress() {
  // Every message of the plan counts, so that the configuration phase is not shown as done.
  const std::size_t steps = Session.Progress().Plan().Steps.size();
  const std::size_t percent = steps > 0 ? std::min<std::size_t>(100, Session.Progress().StepsSent() * 100 / steps) : 100;
  setWindowTitle(TitleText() + QStringLiteral(" \u2013 %1 %").arg(percent));
}

QString TForm1::TitleText() const {
  // En dashes, as the desktop's own titles have.
  QString title = Title + QStringLiteral(" - ") + Text(ChosenChip->Name);
  if (InBatch) {
    // During a run its chip; between chips the one asked for, or at the count the last one.
    const int chip = Batch->NextIndex() - (Session.InProgress() || !Batch->Going() ? 1 : 0);
    const int count = Batch->Settings().Count;
    title += QStringLiteral(" \u2013 chip %1").arg(chip);
    if (count > 0) title += QStringLiteral(" of %1").arg(count);
  } else if (Remembered.Batch.On) {
    title += QStringLiteral(" \u2013 batch");
  }
  return title;
}

void TForm1::ShowTitle() { setWindowTitle(TitleText()); }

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
    qCDebug(LogWindow, "close refused: a run is in progress");
  }
}

void TForm1::LoadButtClick() {
  if (Session.InProgress()) {
    // The chip's number is spoiled with its run, and no chip follows.
    if (InBatch) {
      Batch->Stop();
    } else {
      Session.Stop();
    }
    return;
  }
  if (InBatch) return;  // the next chip is being asked for
  // The file the window was opened at has been chosen already; else the dialog asks, starting
  // where the last file came from.
  QString path = std::exchange(Preselected, QString());
  Controls->LoadButt->setToolTip(QString());
  if (path.isEmpty()) {
    if (!Remembered.HexDirectory.isEmpty() && QFileInfo(Remembered.HexDirectory).isDir()) path = Remembered.HexDirectory;
    if (!Dialogs->ChooseHexFile(path)) return;
  } else {
    ShowAddress({});  // it named the file
  }
  Remembered.HexDirectory = QFileInfo(path).absolutePath();
  SaveSettings();
  // Read once: what was checked is what the run writes, whatever happens to the file after.
  const std::shared_ptr<const TCheckedFile> file = CheckHexFileOnce(path.toStdString(), *ChosenChip);
  if (!file->Check.Passed) {
    const QString message = QString::fromStdString(CheckFailure(*file));
    ShowStatus(QString::fromStdString(RunStatusText(eRunStatus::FileError)), message);
    ShowAddress(QString::fromStdString(file->Check.Reason));
    // Named as editors and build tools read it: "blink.hex:37: checksum does not match".
    std::cerr << "velmora: " << message.toStdString() << std::endl;
    return;
  }
  // Settled before any question: the chip may have been changed since the batch was set.
  const TBatchChoice batch = Remembered.Batch;
  const TSerialParse serial = batch.On ? batch.Placement(*ChosenChip) : TSerialParse{};
  if (const std::string problem = batch.On ? batch.Problem(*ChosenChip) : std::string(); !problem.empty()) {
    const QString message = QStringLiteral("The batch cannot start for the %1: %2\n\nBatch... in the context menu sets it.")
                                .arg(Text(ChosenChip->Name), QString::fromStdString(problem));
    std::cerr << "velmora: the batch cannot start: " << problem << std::endl;
    Dialogs->ShowProblem(message);
    return;
  }
  Checked = file;
  bool eraseFirst = EraseFirstItem->isChecked();
  bool eraseAgreed = false;
  const bool go = SettleConfiguration() && SettleProtectedChip(eraseFirst, eraseAgreed) &&
                  ConfirmRun(path, eraseFirst, eraseAgreed) && LedgerReady();
  Checked.reset();
  if (!go) return;
  if (batch.On) {
    StartBatch(file, eraseFirst, serial.Placement);
    return;
  }
  Recorder->Expect(file, "COM" + std::to_string(Session.Serial1.GetPort()));
  Session.Start(PlanOf(file), Fuses(), eraseFirst);
}

std::string TForm1::LedgerName() const { return LedgerPlace ? LedgerPlace->Shown : LedgerProblem; }

bool TForm1::LedgerReady() {
  Batch.reset();
  Recorder.reset();
  Book.reset();
  std::string problem = LedgerProblem;
  if (LedgerPlace) Book = ledger::TLedger::Open(*LedgerPlace, problem);
  if (!Book) {
    const QString reason = QString::fromStdString(problem);
    ShowStatus(LedgerErrorText, reason);
    ShowAddress(reason);
    std::cerr << "velmora: " << LedgerErrorText.toStdString() << ": " << problem << std::endl;
    return false;
  }
  Recorder = std::make_unique<TRunRecorder>(Session, *Book, "window");
  connect(Recorder.get(), &TRunRecorder::RecordFailed, this, &TForm1::RecordFailed);
  return true;
}

void TForm1::RecordFailed(const QString& Message) {
  AddToStatusReason(Message);
  Dialogs->ShowProblem(Message);
}

std::unique_ptr<QMenu> TForm1::MakeMenu() {
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);
  const bool idle = !Session.InProgress() && !InBatch;
  EraseItem->setEnabled(idle);
  menu->addAction(EraseItem);
  menu->addAction(EraseFirstItem);
  BatchItem->setEnabled(idle);
  BatchItem->setChecked(Remembered.Batch.On);
  menu->addAction(BatchItem);
  menu->addSeparator();
  menu->addAction(LedgerItem);
  menu->addSeparator();
  // A run plays a plan made for its chip.
  ChipMenu->setEnabled(idle);
  menu->addMenu(ChipMenu);
  return menu;
}

void TForm1::contextMenuEvent(QContextMenuEvent* Event) { MakeMenu()->exec(Event->globalPos()); }

void TForm1::EraseItemClick() {
  if (Session.InProgress() || InBatch) return;
  const QString text = QStringLiteral("Erase the chip?\n\n") +
                       EraseParagraph("the erase, " + TProgrammerSession::RunLength(TRunPlan::Erase(*ChosenChip)));
  if (!Dialogs->AskErase(text, QStringLiteral("Erase")) || !LedgerReady()) return;
  Recorder->Expect(nullptr, "COM" + std::to_string(Session.Serial1.GetPort()));
  Session.StartErase(*ChosenChip);
}

void TForm1::EraseFirstItemClick() { SaveSettings(); }

void TForm1::BatchItemClick() {
  if (!Session.InProgress() && !InBatch) {
    TBatchChoice choice = Remembered.Batch;
    // Checked with the chip chosen now; Start checks again with the chip chosen then.
    const auto check = [this](const TBatchChoice& Choice) { return QString::fromStdString(Choice.Problem(*ChosenChip)); };
    if (Dialogs->EditBatch(choice, QString::fromStdString(LedgerName()), check)) {
      Remembered.Batch = choice;
      SaveSettings();
    }
  }
  // The item checks itself when triggered; it shows the batch mode instead.
  BatchItem->setChecked(Remembered.Batch.On);
  ShowTitle();
}

void TForm1::StartBatch(const std::shared_ptr<const TCheckedFile>& File, bool EraseFirst,
                        const std::optional<TSerialPlacement>& Serial) {
  TBatchSettings settings;
  settings.File = File;
  settings.Fuses = Fuses();
  settings.EraseFirst = EraseFirst;
  settings.Serial = Serial;
  settings.Series = Remembered.Batch.SeriesFor(File->Path);
  settings.Count = Remembered.Batch.Count;
  settings.Command = "window";
  Batch = std::make_unique<TBatch>(settings, *Book);
  Batch->AddSocket(Session, "COM" + std::to_string(Session.Serial1.GetPort()));
  connect(Batch.get(), &TBatch::ChipEnded, this, &TForm1::BatchChipEnded);
  // Asked once the session has told everyone of the run's end.
  connect(Batch.get(), &TBatch::RoundEnded, this, [this] { QTimer::singleShot(0, this, &TForm1::NextBatchChip); });
  InBatch = true;
  if (!Batch->Begin()) {
    EndBatch();
    return;
  }
  NextBatchChip();
}

void TForm1::NextBatchChip() {
  if (!InBatch || Session.InProgress()) return;
  if (!Batch->Going()) {
    EndBatch();
    return;
  }
  ShowTitle();
  QString text = QStringLiteral("Put chip %1 in the socket.").arg(Batch->NextIndex());
  // The batch goes on writing what it checked; the user may rather end it.
  if (const std::string change = Batch->FileChange(); !change.empty()) text += "\n\n" + QString::fromStdString(change);
  if (!Dialogs->AskNextChip(text)) {
    Batch->End();
    EndBatch();
    return;
  }
  if (!Batch->StartRound()) EndBatch();
}

void TForm1::BatchChipEnded(const TBatchChip& Chip) {
  std::cerr << "velmora: " << TBatch::ChipLine(Chip) << std::endl;
  if (!Chip.RecordFailure.empty()) RecordFailed(QString::fromStdString(Chip.RecordFailure));
}

void TForm1::EndBatch() {
  if (!InBatch) return;
  InBatch = false;
  ShowTitle();
  const std::vector<TBatchChip>& chips = Batch->Chips();
  const QString problem = QString::fromStdString(Batch->Problem());
  QStringList said;
  if (!chips.empty() && !chips.back().Written()) said << QString::fromStdString(TBatch::ChipLine(chips.back()));
  // A Stop says it in the chip's line.
  if (!problem.isEmpty() && Batch->Ended() != eBatchEnd::Stopped) said << problem;
  said << QString::fromStdString(Batch->Summary());
  switch (Batch->Ended()) {
    case eBatchEnd::Misfit:
    case eBatchEnd::Refused:
      Dialogs->ShowProblem(problem);
      break;
    case eBatchEnd::Ledger:
      // A record that failed at a chip's end has been shown already.
      if (chips.empty() || chips.back().RecordFailure.empty()) ShowStatus(LedgerErrorText, problem);
      break;
    default:
      break;
  }
  Controls->Label1->setToolTip(said.join(QLatin1Char('\n')));
  std::cerr << "velmora: " << Batch->Summary() << std::endl;
}

void TForm1::ChipItemClick(const TChipModel& Chip) {
  if (!Session.InProgress() && !InBatch) ChosenChip = &Chip;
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
  // The run went on while the question was open: once the word has gone, a yes is too late.
  const TProgrammingRun& run = Session.Progress();
  if (!Session.InProgress() || run.ConfigurationWritten()) {
    Controls->CPCB->setChecked(run.ProtectionWritten());
    if (!agreed) return;
    const QString note = run.ConfigurationWritten()
                             ? QStringLiteral("code protection not written: the answer came after the configuration "
                                              "word had been written without it")
                             : QStringLiteral("code protection not written: the answer came after the run had ended");
    if (Session.InProgress()) {
      LateProtectionAnswer = note;
    } else {
      AddToStatusReason(note);
    }
    return;
  }
  if (!agreed) Controls->CPCB->setChecked(false);
}

QString TForm1::ProtectionText(TFuses Fuses) const {
  Fuses.CP = true;
  return QStringLiteral("Write code protection?\n\nconfiguration word: %1\n\n"
                        "A protected chip can be rewritten only after an erase (\"Erase the chip\" or \"Erase before "
                        "writing\" in the window's context menu), and its program cannot be read.")
      .arg(QString::fromStdString(ConfigurationText(*ChosenChip, ConfigurationWord(*ChosenChip, Fuses))));
}

bool TForm1::SettleProtectedChip(bool& EraseFirst, bool& EraseAgreed) {
  if (EraseFirst) return true;
  const std::string device = Session.Device();
  const std::optional<TLastRun> last = LastRuns.Find(device);
  if (!last || !last->CodeProtection) return true;
  const QString text =
      QStringLiteral("The last run on %1, at %2, left code protection on.\n\nA protected chip takes none of this file "
                     "until it is erased (another chip in the socket may not be protected).\n\n%3")
          .arg(QString::fromStdString(platform::DisplayName(device)),
               last->When.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")),
               EraseParagraph(TProgrammerSession::EraseFirstSummary(Checked->Check)));
  switch (Dialogs->AskProtectedChip(text)) {
    case pcEraseFirst:
      EraseFirst = EraseAgreed = true;
      return true;
    case pcWriteAnyway:
      return true;
    case pcCancel:
      break;
  }
  return false;
}

bool TForm1::ConfirmRun(const QString& Path, bool EraseFirst, bool EraseAgreed) {
  const TFuses fuses = Fuses();
  if (!fuses.CP && (!EraseFirst || EraseAgreed)) return true;
  const QString erase = EraseFirst ? EraseParagraph(TProgrammerSession::EraseFirstSummary(Checked->Check)) : QString();
  // With both, one question: the protection's, saying what the erase-first run writes.
  if (fuses.CP) return Dialogs->AskProtection(ProtectionText(fuses) + (EraseFirst ? "\n\n" + erase : QString()));
  const QString name = QString::fromStdString(platform::DisplayName(QFileInfo(Path).fileName().toStdString()));
  return Dialogs->AskErase(QStringLiteral("Erase the chip, then write %1?\n\n%2").arg(name, erase),
                           QStringLiteral("Erase and write"));
}

bool TForm1::SettleConfiguration() {
  const std::optional<TConfigurationDifference> differs = ConfigurationDiffers(Checked->Check, Fuses());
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
  LateProtectionAnswer.clear();
  ShowProgress();
  Controls->LoadButt->setText(StopCaption);
  Controls->ComEdit->setEnabled(false);
  // Exit does nothing during a run: shown as such, with why.
  Controls->ExitButt->setEnabled(false);
  Controls->ExitButt->setToolTip(RunInProgressText);
}

void TForm1::RunEnded() {
  LastRuns.Remember(Session.Device(), Session.Progress());
  Controls->CPCB->setEnabled(true);
  Controls->CPCB->setToolTip(CPTip);
  ShowTitle();
  Controls->LoadButt->setText(StartCaption);
  Controls->ComEdit->setEnabled(true);
  Controls->ExitButt->setEnabled(true);
  Controls->ExitButt->setToolTip(QString());
}
