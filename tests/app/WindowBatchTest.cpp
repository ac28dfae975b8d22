// The window's batch: chip after chip of one checked file, each with its own serial number, asked
// for at a prompt, recorded in the ledger, ended by Stop, by End batch or by a number that does not
// fit. The real window offscreen, a fresh emulated chip behind the pty at each session, a real
// SQLite ledger.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

#include "app/BatchDialog.h"

#include "app/Settings.h"
#include "ledger/Ledger.h"
#include "tests/support/DataRecord.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;

// Two program words, and the two EEPROM bytes the serial number takes, kept free by the file.
const std::string Words = ":0400000001308C003F\n";
const std::string Reserved = DataRecord(0x4200, {0xFF, 0x00, 0xFF, 0x00}) + "\n";
// The Intel HEX end-of-file record that closes every file these tests write.
const std::string End = ":00000001FF\n";

// Adds to the window fixture a fresh emulated chip per session, a log of every window title, and
// helpers that set a batch through the context menu, collect the chip's sessions and read back the
// ledger.
class WindowBatch : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // Each session then reports its own ChipNumber, which is what the first test's "the same chip
    // twice" check relies on.
    Peer.FreshChipEachSession();
    // Titles change during a batch and pass quickly, so each one is kept; the tests look for
    // titles seen along the way with contains, not only the last one.
    QObject::connect(Form.get(), &QWidget::windowTitleChanged, [this](const QString& Title) { Titles << Title; });
  }
  // "Batch..." in the context menu, the dialog answering Choice.
  void SetBatch(const TBatchChoice& Choice) {
    // The stubbed dialog answers with whatever Dialogs.Batch holds at the moment it opens, so this
    // has to be set before the trigger.
    Dialogs.Batch = Choice;
    for (QAction* item : Form->MakeMenu()->actions()) {
      // Matching needs the exact text, mnemonic included; trigger returns void, so this line both
      // fires the action and leaves.
      if (item->text() == "&Batch...") return item->trigger();
    }
    ADD_FAILURE() << "no Batch... in the menu";
  }
  // Serial numbers at EEPROM byte 0, Bytes bytes wide, with every value given as text the way the
  // dialog's fields give it. For example, Serials(2, "1000", "7") numbers two chips 1000 and 1007.
  static TBatchChoice Serials(int Count, const char* Start, const char* Step, const char* Bytes = "2") {
    TBatchChoice choice;
    choice.On = true;
    choice.Count = Count;
    choice.Serial = true;
    choice.Start = Start;
    choice.Step = Step;
    choice.At = "eeprom:0";
    choice.Bytes = Bytes;
    return choice;
  }
  // Starts the batch of Path and waits for its end.
  void RunBatch(const std::string& Path) {
    StartRun(Path);
    // A batch spans prompts and several chip writes, hence the 60000 ms limit; a failed wait fails
    // the test and returns from this helper.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchInProgress(); }, 60000));
  }
  // Takes ended sessions in order, allowing 5 s for each, and stops at the first wait that gets
  // none. A vector shorter than Count therefore shows that fewer chips were begun.
  std::vector<TChipSession> Sessions(std::size_t Count) {
    std::vector<TChipSession> sessions;
    for (std::size_t i = 0; i < Count; ++i) {
      auto session = Peer.WaitForSessionEnd(5s);
      if (!session) break;
      sessions.push_back(*session);
    }
    return sessions;
  }
  std::unique_ptr<ledger::TLedger> Book() {
    std::string problem;
    auto book = ledger::TLedger::Open(*ledger::ParseLedgerLocation(LedgerFile.toStdString(), problem), problem);
    // A failed open fails the test with the ledger's reason and returns a null pointer.
    EXPECT_TRUE(book) << problem;
    return book;
  }
  // Each number of the series with its state: "1000 written".
  std::vector<std::string> Numbers(const std::string& Series) {
    std::vector<std::string> numbers;
    // An absent result reads as no numbers, so a series the ledger does not know compares equal to
    // an empty list.
    for (const ledger::TNumber& n : Book()->Numbers(Series).value_or(std::vector<ledger::TNumber>{})) {
      numbers.push_back(std::to_string(n.Number) + " " + n.State);
    }
    return numbers;
  }
  // The status label's tool tip is where the batch's summary and any reason end up.
  std::string Tip() const { return Ui.Label1->toolTip().toStdString(); }
  QStringList Titles;
};

// The two bytes a serial takes at EEPROM 0 and 1, low byte first; 1000 = 0x03E8 gives {0: 0xE8, 1:
// 0x03}.
std::map<std::uint8_t, std::uint8_t> Eeprom(unsigned Number) {
  return {{0, static_cast<std::uint8_t>(Number & 0xFF)}, {1, static_cast<std::uint8_t>(Number >> 8)}};
}

TEST_F(WindowBatch, TwoChipsEachHoldTheCheckedFileWithTheirOwnNumber) {
  SetBatch(Serials(2, "1000", "7"));
  const std::string hex = WriteFile("kit.hex", Words + Reserved + End);
  // Rewritten once the batch has checked it: the chips get what was checked, the next prompt says so.
  Dialogs.NextChip = [&](int Chip) {
    if (Chip == 1) WriteFile("kit.hex", ":0200000005300E\n" + End);
    return true;
  };
  RunBatch(hex);

  const std::vector<TChipSession> chips = Sessions(2);
  ASSERT_EQ(chips.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("chip " + std::to_string(i + 1));
    EXPECT_EQ(chips[i].ChipNumber, i + 1) << "the same chip twice";
    // Both chips get the words of Words, including the second one written after the rewrite.
    EXPECT_EQ(chips[i].ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x3001}, {1, 0x008C}}));
    // Chip 1 gets the start, 1000, and chip 2 gets 1000 + 7.
    EXPECT_EQ(chips[i].EepromBytes, Eeprom(i == 0 ? 1000 : 1007));
    EXPECT_TRUE(chips[i].ConfigWritten);
  }
  EXPECT_EQ(Numbers("kit"), (std::vector<std::string>{"1000 written", "1007 written"}));
  // One run row per chip, in the order the chips were written, each with its own serial.
  const auto runs = Book()->Runs({});
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ledger::TRun& run = (*runs)[i];
    EXPECT_EQ(run.Command, "window");
    EXPECT_EQ(run.Series, "kit");
    EXPECT_EQ(run.Serial, std::optional<int64_t>(i == 0 ? 1000 : 1007));
    EXPECT_EQ(run.Outcome, "Programming Complete");
    EXPECT_EQ(run.Port, "COM1");
  }

  ASSERT_EQ(Dialogs.NextChips.size(), 2);
  EXPECT_EQ(Dialogs.NextChips[0], "Put chip 1 in the socket.");
  // The change is named in the prompt for chip 2, the first prompt after the rewrite.
  EXPECT_TRUE(Dialogs.NextChips[1].startsWith(
      QString::fromStdString("Put chip 2 in the socket.\n\n" + hex + " has changed since the batch checked it")))
      << Dialogs.NextChips[1].toStdString();
  EXPECT_EQ(Tip(), "2 chips written; serials 1000 to 1007");
  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  EXPECT_TRUE(Dialogs.Problems.isEmpty()) << Dialogs.Problems.join("\n").toStdString();

  // The title follows the batch: the chip asked for, the chip being written with its run's share.
  EXPECT_TRUE(Titles.contains("Velmora - PIC16F84 \u2013 chip 1 of 2"));
  EXPECT_TRUE(Titles.contains("Velmora - PIC16F84 \u2013 chip 2 of 2"));
  EXPECT_TRUE(Titles.contains("Velmora - PIC16F84 \u2013 chip 2 of 2 \u2013 100 %"));
  // Count is 2, so no title ever names a third chip.
  EXPECT_TRUE(Titles.filter("chip 3").isEmpty());
  // Once the batch ends, the title still says "batch" because the batch remains set for the next
  // Start.
  EXPECT_EQ(Form->windowTitle(), "Velmora - PIC16F84 \u2013 batch");
}

TEST_F(WindowBatch, StopDuringTheSecondChipSpoilsItsNumberAndEndsTheBatch) {
  SetBatch(Serials(3, "1000", "1"));
  std::string words;
  for (unsigned record = 0; record < 3; ++record) {
    words += DataRecord(record * 16, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30, 0x05, 0x30, 0x06, 0x30, 0x07,
                                      0x30, 0x08, 0x30}) + "\n";
  }
  StartRun(WriteFile("stop.hex", words + Reserved + End));
  // Waits until the prompt for chip 2 has been answered and at least one of its words is written,
  // so that Stop lands partway through that chip.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return Dialogs.NextChips.size() == 2 && Form->Session.Progress().WordsWritten() >= 1; }, 60000));
  ASSERT_TRUE(Form->RunInProgress());
  // During a run this button is Stop; afterwards its text goes back to Start.
  Ui.LoadButt->click();  // Stop
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchInProgress(); }, 60000));

  const std::vector<TChipSession> chips = Sessions(2);
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0].ProgramWords.size(), 24u);
  EXPECT_EQ(chips[0].EepromBytes, Eeprom(1000));
  // Fewer than 24 words and no configuration show that the chip's write was cut short.
  EXPECT_LT(chips[1].ProgramWords.size(), 24u);
  EXPECT_FALSE(chips[1].ConfigWritten);
  // A short wait is enough to show that the third chip was never begun.
  EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "a chip after the stopped one";
  EXPECT_EQ(Dialogs.NextChips.size(), 2);

  // The number given to the stopped chip is marked spoiled, while the first chip's number stays
  // written.
  EXPECT_EQ(Numbers("stop"), (std::vector<std::string>{"1000 written", "1001 spoiled"}));
  const auto runs = Book()->Runs({});
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[1].Outcome, "Stopped");
  EXPECT_EQ((*runs)[1].Serial, std::optional<int64_t>(1001));
  // What the stopped chip holds, then what the batch did.
  EXPECT_EQ(Tip().rfind("chip 2 stopped: serial 1001 spoiled; stopped after ", 0), 0u) << Tip();
  EXPECT_TRUE(Tip().ends_with("\n1 chip written, 1 stopped (serial 1001 spoiled); serials 1000 to 1001")) << Tip();
  EXPECT_EQ(Ui.Label1->text(), "Idle");
  EXPECT_EQ(Ui.LoadButt->text(), "Start");
}

// The adapter pulled out during the second chip: a Serial Error ends the chip and the batch.
TEST_F(WindowBatch, APortThatFailsEndsTheBatchWithItsChip) {
  SetBatch(Serials(3, "1000", "1"));
  Dialogs.NextChip = [this](int Chip) {
    // Set up at chip 2's prompt, so the pty hangs up while chip 2 is being written and chip 1 is
    // left untouched.
    if (Chip == 2) Peer.HangUpAfter(40);
    return true;
  };
  RunBatch(WriteFile("cut.hex", Words + Reserved + End));

  const std::vector<TChipSession> chips = Sessions(2);
  ASSERT_EQ(chips.size(), 2u);
  // Only two sessions exist, and the second ended with the hang-up.
  EXPECT_TRUE(chips[1].HungUp);
  EXPECT_EQ(Dialogs.NextChips.size(), 2);
  EXPECT_EQ(Ui.Label1->text(), "Serial Error");
  EXPECT_EQ(Tip().rfind("chip 2 failed (Serial Error): serial 1001 spoiled\n", 0), 0u) << Tip();
  EXPECT_TRUE(Tip().ends_with("\n1 chip written, 1 failed (serial 1001 spoiled); serials 1000 to 1001")) << Tip();
  EXPECT_EQ(Numbers("cut"), (std::vector<std::string>{"1000 written", "1001 spoiled"}));
}

// Without a count, or a serial, the batch goes on until its user ends it at a prompt.
TEST_F(WindowBatch, EndBatchAtAPromptWritesNoMoreChips) {
  // Batch on, but with no count and no serial.
  TBatchChoice choice;
  choice.On = true;
  SetBatch(choice);
  // Returning false at the third prompt ends the batch there: three prompts, two chips.
  Dialogs.NextChip = [](int Chip) { return Chip < 3; };
  RunBatch(WriteFile("open.hex", Words + End));

  EXPECT_EQ(Sessions(2).size(), 2u);
  EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "a chip after End batch";
  EXPECT_EQ(Dialogs.NextChips.size(), 3);
  EXPECT_TRUE(Titles.contains("Velmora - PIC16F84 \u2013 chip 3"));
  EXPECT_EQ(Tip(), "2 chips written");
  const auto runs = Book()->Runs({});
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[1].Command, "window");
  // With no serial in the choice, the run row has no serial either.
  EXPECT_EQ((*runs)[1].Serial, std::nullopt);
}

TEST_F(WindowBatch, ANumberThatDoesNotFitEndsTheBatchBeforeItsChip) {
  // One byte holds at most 255, so chips 1 and 2 get 254 and 255, and 256 cannot fit chip 3.
  SetBatch(Serials(3, "254", "1", "1"));
  RunBatch(WriteFile("byte.hex", Words + Reserved + End));

  const std::vector<TChipSession> chips = Sessions(2);
  ASSERT_EQ(chips.size(), 2u);
  // Chip 2's single serial byte holds 255.
  EXPECT_EQ(chips[1].EepromBytes.at(0), 255);
  EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "chip 3 was begun";
  const std::string misfit = "serial 256 does not fit EEPROM 0x00, 1 byte le: at most 255 (0xFF); the batch ends before chip 3";
  ASSERT_EQ(Dialogs.Problems.size(), 1);
  EXPECT_EQ(Dialogs.Problems[0].toStdString(), misfit);
  EXPECT_EQ(Tip(), misfit + "\n2 chips written; serials 254 to 255; serial 256 spoiled, no chip begun");
  EXPECT_EQ(Numbers("byte"), (std::vector<std::string>{"254 written", "255 written", "256 spoiled"}));
}

// A series the ledger keeps with another step: said, and no chip asked for.
TEST_F(WindowBatch, ASeriesContinuedWithOtherValuesIsRefusedBeforeAnyChip) {
  // The series is not set in the choice; the ledger keeps these runs under "kit", the file's name
  // without .hex, and it is started here with step 1.
  SetBatch(Serials(1, "1000", "1"));
  const std::string hex = WriteFile("kit.hex", Words + Reserved + End);
  RunBatch(hex);
  ASSERT_EQ(Sessions(1).size(), 1u);
  // Same series and start as the first batch, but step 2.
  SetBatch(Serials(1, "1000", "2"));
  RunBatch(hex);
  EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "the port was opened";
  // The only prompt is the one from the first batch; the refused batch asks for no chip.
  EXPECT_EQ(Dialogs.NextChips.size(), 1);
  ASSERT_EQ(Dialogs.Problems.size(), 1);
  EXPECT_EQ(Dialogs.Problems[0].toStdString(),
            "series kit was started with step 1, not 2; continue it with those, or start another series");
  EXPECT_EQ(Numbers("kit"), (std::vector<std::string>{"1000 written"}));
}

// The dialog's choice is checked as the command line checks its options, and kept in the settings;
// Start checks it again for the chip chosen then.
TEST_F(WindowBatch, TheDialogChecksWhatItIsGivenAndRemembersIt) {
  struct TCase {
    const char* Start;
    const char* At;
    const char* Bytes;
    const char* Format;
    std::string Said;
  };
  const TCase cases[] = {
      {"1000:0", "eeprom:0", "2", "le", "--serial 1000:0: the step is at least 1"},
      {"1", "eeprom:63", "2", "le", "--serial-at eeprom:63: 2 bytes from there run past the PIC16F84's data EEPROM (bytes 0 to 63)"},
      {"300", "eeprom:0", "1", "le", "--serial 300:1: serial 300 does not fit EEPROM 0x00, 1 byte le: at most 255 (0xFF)"},
      {"1", "id", "2", "le", "--serial-format le does not go with --serial-at id: hex or bcd for the ID locations"},
      {"x", "eeprom:0", "2", "le", "--serial x:1: the start is not a number (decimal, or hexadecimal after 0x)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Said);
    TBatchChoice choice = Serials(5, c.Start, "1", c.Bytes);
    const std::string start = c.Start;
    // A start with a colon carries its step after it: "1000:0" becomes Start "1000" and Step "0".
    if (const std::size_t colon = start.find(':'); colon != std::string::npos) {
      choice.Start = QString::fromStdString(start.substr(0, colon));
      choice.Step = QString::fromStdString(start.substr(colon + 1));
    }
    choice.At = c.At;
    choice.Format = c.Format;
    SetBatch(choice);
    // Each refusal uses the command line's option words, --serial and the others.
    EXPECT_EQ(Dialogs.BatchChecks.last().toStdString(), c.Said);
    // A refused choice is never saved, so the settings still hold Batch.On false.
    EXPECT_FALSE(TSettings(SettingsFile).Values().Batch.On);
  }
  // The dialog is given the ledger file the window records to.
  EXPECT_EQ(Dialogs.BatchLedgers.last(), LedgerFile);

  TBatchChoice program = Serials(5, "7", "2");
  program.At = "program:0x300";
  program.Series = "boards";
  SetBatch(program);
  // An empty check result means accepted; 0x300 fits the PIC16F84 chosen at this point.
  EXPECT_EQ(Dialogs.BatchChecks.last(), "");
  OpenWindow();
  // The whole accepted choice is read back from the settings after OpenWindow, and the window
  // marks the batch in its title and in the third menu action.
  EXPECT_EQ(TSettings(SettingsFile).Values().Batch, program);
  EXPECT_EQ(Form->windowTitle(), "Velmora - PIC16F84 \u2013 batch");
  EXPECT_TRUE(Form->MakeMenu()->actions().at(2)->isChecked());

  // 0x300 is past a PIC16F83's 512 words: nothing starts.
  Form->ChipItemClick(*FindChip("PIC16F83"));
  // The kept choice is checked again at Start against the chip chosen then, and fails before any
  // port opens.
  StartRun(WriteFile("small.hex", Words + End));
  EXPECT_FALSE(Form->BatchInProgress());
  ASSERT_EQ(Dialogs.Problems.size(), 1);
  EXPECT_TRUE(Dialogs.Problems[0].contains("--serial-at program:0x300 is past the PIC16F83's program memory (words 0x000 to 0x1FF)"))
      << Dialogs.Problems[0].toStdString();
  EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "the port was opened";

  // "No batch": Start writes one chip again.
  TBatchChoice none = program;
  none.On = false;
  SetBatch(none);
  EXPECT_FALSE(TSettings(SettingsFile).Values().Batch.On);
  // "No batch" clears only On; the other fields are kept.
  EXPECT_EQ(TSettings(SettingsFile).Values().Batch.Series, "boards") << "what was set is kept for the next batch";
  EXPECT_EQ(Form->windowTitle(), "Velmora - PIC16F83");
  // A plain single-chip run, which shows no prompt.
  Program(WriteFile("small.hex", Words + End));
  EXPECT_TRUE(Dialogs.NextChips.isEmpty());
}

}  // namespace

namespace {

// Qt's own widgets: the place and its address make --serial-at, the formats follow the place, and
// a choice the check refuses keeps the dialog open with the reason.
TEST(BatchDialog, MakesTheOptionsFromItsFieldsAndHoldsThemUntilTheCheckPasses) {
  TBatchChoice given;
  given.Serial = true;
  given.Count = 20;
  given.At = "program:0x3F0";
  given.Bytes = "3";
  given.Format = "be";
  QStringList checked;
  // Records each choice's At and refuses only a start of "x".
  const auto check = [&](const TBatchChoice& Choice) {
    checked << Choice.At;
    return Choice.Start == "x" ? QStringLiteral("the start is x") : QString();
  };
  auto field = [](QWidget& Dialog, const char* Name) { return Dialog.findChild<QWidget*>(Name); };
  // Returns the push button whose text matches exactly, or null.
  auto button = [](QWidget& Dialog, const QString& Text) {
    for (QPushButton* b : Dialog.findChildren<QPushButton*>())
      if (b->text() == Text) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  {
    TBatchDialog dialog(given, "/tmp/ledger.sqlite", check, nullptr);
    auto* place = qobject_cast<QComboBox*>(field(dialog, "Place"));
    auto* format = qobject_cast<QComboBox*>(field(dialog, "Format"));
    auto* address = qobject_cast<QLineEdit*>(field(dialog, "Address"));
    auto* start = qobject_cast<QLineEdit*>(field(dialog, "Start"));
    auto* problem = qobject_cast<QLabel*>(field(dialog, "Problem"));
    ASSERT_TRUE(place && format && address && start && problem && button(dialog, "&Set batch"));
    // The place comes from At's prefix and the address from what follows its colon.
    EXPECT_EQ(place->currentIndex(), 2);
    EXPECT_EQ(address->text(), "0x3F0");
    EXPECT_EQ(format->currentText(), "be");
    EXPECT_EQ(qobject_cast<QSpinBox*>(field(dialog, "Bytes"))->value(), 3);

    start->setText("x");
    button(dialog, "&Set batch")->click();
    // After a refused choice the dialog has not been accepted, and it shows the reason.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(problem->text(), "the start is x");
    EXPECT_FALSE(problem->isHidden());

    place->setCurrentIndex(1);  // the ID locations: no address, no bytes, their own formats
    EXPECT_FALSE(address->isEnabled());
    EXPECT_FALSE(field(dialog, "Bytes")->isEnabled());
    QStringList formats;
    for (int i = 0; i < format->count(); ++i) formats << format->itemText(i);
    EXPECT_EQ(formats, QStringList({"hex", "bcd"}));
    start->setText("1000");
    button(dialog, "&Set batch")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The check ran twice, once for the refused choice and once for the accepted one; the first
    // call's At was built from the place and address fields.
    EXPECT_EQ(checked, QStringList({"program:0x3F0", "id"}));
    const TBatchChoice& chosen = dialog.Choice();
    // Set batch turns the batch on even though given.On was false.
    EXPECT_TRUE(chosen.On);
    EXPECT_EQ(chosen.Count, 20);
    EXPECT_EQ(chosen.At, "id");
    // Choosing the ID locations replaced "be" with "hex", the first of their formats.
    EXPECT_EQ(chosen.Format, "hex");
    EXPECT_EQ(chosen.Start, "1000");
  }
  {
    given.On = true;
    TBatchDialog dialog(given, "/tmp/ledger.sqlite", check, nullptr);
    button(dialog, "&No batch")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    TBatchChoice left = given;
    left.On = false;
    // No batch returns the given fields unchanged, with only On cleared.
    EXPECT_EQ(dialog.Choice(), left);
  }
}

}  // namespace
