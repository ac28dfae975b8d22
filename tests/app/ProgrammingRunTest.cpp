// Whole runs of the real window against the emulated chip.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>
#include <optional>

#include "platform/PortNames.h"
#include "tests/sim/SimProgrammer.h"
#include "tests/support/ChipTranscript.h"
#include "tests/support/StopPhases.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;

const std::string EndRecord = ":00000001FF";

const std::string ConfigPhase(const char* Word) { return std::string("C0000 I I I I I I I D") + Word + " B"; }

std::string Join(const std::vector<std::string>& Lines, const char* End) {
  std::string out;
  for (const auto& l : Lines) out += l + End;
  return out;
}
}  // namespace

using ProgrammingRun = WindowFixture;

TEST_F(ProgrammingRun, OneRecordOfTwoWordsMessageByMessage) {
  std::string path = WriteFile("two.hex", Join({DataRecord(0, {0x01, 0x30, 0x8C, 0x00}), EndRecord}, "\r\n"));
  TChipSession session = Program(path);

  EXPECT_EQ(ChipTranscript(session), "D3001 B I D008C B " + ConfigPhase("3FFB"));
  EXPECT_EQ(Addresses, QStringList({"", "0", "1", ""}));
  EXPECT_EQ(Statuses, QStringList({"Programming Location", "Programming Location", "Set Configuration",
                                   "Programming Complete"}));
  EXPECT_EQ(Ui.Label2->text(), "");
  // No erase first: the tool tip says what "written" means, and the window's way to more.
  EXPECT_EQ(Ui.Label1->toolTip(),
            "2 words and configuration word 0x3FFB (_RC_OSC & _WDT_OFF & _PWRTE_OFF & _CP_OFF) written for a PIC16F84; "
            "checksum 0xEC8A, if the chip was blank; the adapter cannot read the chip back; locations the file does not "
            "hold keep their old values, and a code-protected chip takes none of it; written over the chip's old "
            "contents: \"Erase before writing\" in the context menu makes the chip hold exactly this file");
  EXPECT_TRUE(session.Faults.empty());
  EXPECT_EQ(session.ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x3001}, {1, 0x008C}}));
  EXPECT_TRUE(session.ConfigWritten);
  EXPECT_EQ(session.ConfigWord, 0x3FFB);

  // On the wire, as the chip saw it (one clock, the chip's): nothing was cut off by the close,
  // and every command after a Begin Programming began at least 20 ms after it had left the line.
  // A send that completes before its characters have left the wire fails both.
  EXPECT_EQ(session.CharactersLost, 0u);
  std::size_t starts = 0;  // a word message is Load Data, its frame and Begin Programming
  for (std::size_t j = 0; j < session.Messages.size(); ++j) {
    const TChipMessage& m = session.Messages[j];
    if (m.Command == ccBeginProgramming) continue;
    ++starts;
    if (j > 0 && session.Messages[j - 1].Command == ccBeginProgramming) {
      EXPECT_GE(m.Started - session.Messages[j - 1].Completed, 20ms) << "message " << starts;
    }
  }
  EXPECT_EQ(starts, 12u);  // 2 words, 1 increment, 9 configuration messages
}

TEST_F(ProgrammingRun, GpasmFileProgramsExactlyItsProgramWordsWithBothLineEnds) {
  std::string lf = sim_test::ReadFile(VELMORA_FIXTURE_HEX);
  ASSERT_EQ(lf.find('\r'), std::string::npos);
  sim_test::THexImage image = sim_test::ReadHexImage(lf);
  ASSERT_FALSE(image.Id.empty());
  ASSERT_FALSE(image.Eeprom.empty());
  ASSERT_TRUE(image.Config.has_value());
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  // XT, watchdog on, power-up timer on, no code protection: not what the file's __config says.
  Ui.ScrollBar1->setValue(2);
  Ui.WDTCB->setChecked(true);
  Ui.PWRTCB->setChecked(true);
  const std::uint16_t expectedConfig = 0x3FF0 | 0x4 | 0x1;
  ASSERT_NE(*image.Config, expectedConfig);

  for (const auto& [name, text] : {std::pair{"lf.hex", lf}, std::pair{"crlf.hex", crlf}}) {
    SCOPED_TRACE(name);
    Statuses.clear();
    Dialogs.Questions.clear();
    TChipSession session = Program(WriteFile(name, text));
    EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
    EXPECT_EQ(session.ProgramWords, image.Program);
    EXPECT_EQ(session.IdWords, image.Id);
    EXPECT_EQ(session.EepromBytes, image.Eeprom);
    EXPECT_TRUE(session.ConfigWritten);
    EXPECT_EQ(session.ConfigWord, expectedConfig);
    // The file asks for another word: the question showed both, and the window's was answered.
    ASSERT_EQ(Dialogs.Questions.size(), 1);
    EXPECT_TRUE(Dialogs.Questions[0].contains("file: HS, watchdog off, power-up timer on, code protection off")) << Dialogs.Questions[0].toStdString();
    EXPECT_TRUE(Dialogs.Questions[0].contains("window: XT, watchdog on, power-up timer on, code protection off")) << Dialogs.Questions[0].toStdString();
    for (const auto& f : session.Faults) ADD_FAILURE() << f.Describe();
  }
}

// The file asks for XT with the power-up timer; the window is at RC with nothing checked. The
// window's own question is answered from the keyboard, as a user would.
TEST_F(ProgrammingRun, TheConfigurationQuestionDoesWhatEachAnswerSays) {
  const std::string hex = WriteFile("xt.hex", DataRecord(0, {0x01, 0x30}) + "\n:02400E00F13F80\n" + EndRecord + "\n");
  const struct {
    const char* Name;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    std::optional<std::uint16_t> Written;  // nothing: the chip is not touched
    const char* Oscillator;
    bool Pwrt;
  } cases[] = {
      {"Alt+W, the window's", Qt::Key_W, Qt::AltModifier, 0x3FFB, "RC", false},
      {"Escape, cancel", Qt::Key_Escape, Qt::NoModifier, std::nullopt, "RC", false},
      {"Alt+F, the file's", Qt::Key_F, Qt::AltModifier, 0x3FF1, "XT", true},
  };
  TQtWindowDialogs real(Form.get());
  Dialogs.Asker = &real;
  Form->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QString title, text;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      QApplication::setActiveWindow(box);
      QTest::keyClick(box, static_cast<Qt::Key>(c.Key), c.Modifiers);
    });
    Ui.Label2->setText("7");
    StartRun(hex);
    EXPECT_EQ(title, "Velmora");
    EXPECT_TRUE(text.contains("file: XT, watchdog off, power-up timer on, code protection off")) << text.toStdString();
    EXPECT_TRUE(text.contains("window: RC, watchdog off, power-up timer off, code protection off")) << text.toStdString();
    EXPECT_EQ(buttons, QStringList({"Use the &file's", "Use the &window's", "Cancel"}));
    if (!c.Written) {
      // As a cancelled file dialog: nothing changes, not even the address line.
      EXPECT_FALSE(Form->RunInProgress());
      EXPECT_EQ(Ui.Label2->text(), "7");
      EXPECT_FALSE(Peer.WaitForSessionStart(300ms));
    } else {
      ASSERT_TRUE(WaitForIdle());
      const auto session = Peer.WaitForSessionEnd(5s);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->ConfigWord, *c.Written);
    }
    EXPECT_EQ(Ui.OscLabel->text(), c.Oscillator);
    EXPECT_EQ(Ui.PWRTCB->isChecked(), c.Pwrt);
  }
  // Code protection on part of the memory only: the controls cannot show it, so it is not offered.
  QStringList buttons;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    QTest::keyClick(box, Qt::Key_Escape);
  });
  StartRun(WriteFile("partial.hex", ":02400E00113F60\n" + EndRecord + "\n"));
  EXPECT_EQ(buttons, QStringList({"Use the &window's", "Cancel"}));
}

// Program words, then the data EEPROM at 0 to 2 and 31 to 63, then the ID locations and the
// configuration word: all of them exactly, with the wire modelled and no fault on it.
TEST_F(ProgrammingRun, AGpasmFileReachesTheChipWholeWithItsIdLocationsAndDataEeprom) {
  const sim_test::THexImage image = sim_test::ReadHexImage(sim_test::ReadFile(VELMORA_EEPROM_HEX));
  const auto& bytes = image.Eeprom;
  ASSERT_TRUE(bytes.count(0) && bytes.count(1) && bytes.count(2) && bytes.count(31) && bytes.count(63));
  ASSERT_EQ(bytes.size(), 36u);
  ASSERT_EQ(image.Id.size(), 4u);

  std::vector<QString> eepromShown;
  QObject::connect(Form.get(), &TForm1::AddressShown, [&](const QString& Text) {
    if (Ui.Label1->text() == "Programming EEPROM") eepromShown.push_back(Text);
  });
  TChipSession session = Program(VELMORA_EEPROM_HEX, 90s);  // about 20 s of line and pacing
  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  EXPECT_EQ(session.ProgramWords, image.Program);
  EXPECT_EQ(session.EepromBytes, image.Eeprom);
  EXPECT_EQ(session.IdWords, image.Id);
  EXPECT_EQ(session.ConfigWord, 0x3FFB);  // the window's, RC and nothing checked
  EXPECT_EQ(session.CharactersLost, 0u);
  for (const auto& f : session.Faults) ADD_FAILURE() << f.Describe();
  ASSERT_EQ(eepromShown.size(), 36u);
  EXPECT_EQ(eepromShown.front(), "EE 0");
  EXPECT_EQ(eepromShown[3], "EE 31");
  EXPECT_EQ(eepromShown.back(), "EE 63");
  const int eeprom = static_cast<int>(Statuses.indexOf("Programming EEPROM"));
  EXPECT_GT(eeprom, 0);
  EXPECT_LT(eeprom, Statuses.indexOf("Set Configuration"));
}

TEST_F(ProgrammingRun, EndRecordAloneSendsTheNineConfigurationMessages) {
  TChipSession session = Program(WriteFile("end.hex", EndRecord + "\n"));
  EXPECT_EQ(ChipTranscript(session), ConfigPhase("3FFB"));
  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  EXPECT_TRUE(session.Faults.empty());
}

TEST_F(ProgrammingRun, IncrementsCoverTheGapToEachRecord) {
  // Words 0-1, then word 2 continuing, then word 5: three words after the last one programmed.
  std::string path = WriteFile("gaps.hex", Join({DataRecord(0, {0x11, 0x00, 0x22, 0x00}), DataRecord(4, {0x33, 0x00}),
                                                 DataRecord(10, {0x55, 0x00}), EndRecord},
                                                "\n"));
  TChipSession session = Program(path);
  EXPECT_EQ(ChipTranscript(session), "D0011 B I D0022 B I D0033 B I I I D0055 B " + ConfigPhase("3FFB"));
  EXPECT_EQ(session.ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x11}, {1, 0x22}, {2, 0x33}, {5, 0x55}}));
  EXPECT_TRUE(session.Faults.empty());
}

TEST_F(ProgrammingRun, BlankLineBeforeTheEndIsAFileErrorBeforeThePortOpens) {
  const std::string path = WriteFile("blank.hex", Join({DataRecord(0, {0x01, 0x30}), "", EndRecord}, "\n"));
  StartRun(path);
  EXPECT_EQ(Ui.Label1->text(), "File Error");
  EXPECT_EQ(Ui.Label1->toolTip().toStdString(), path + ":2: blank line");
  EXPECT_EQ(Ui.LoadButt->text(), "Start");
  EXPECT_TRUE(Ui.ComEdit->isEnabled());
  EXPECT_FALSE(Form->Session.Timer1.isActive());
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

TEST_F(ProgrammingRun, StopDuringConfigurationLeavesTheWordUnwritten) {
  StartRun(WriteFile("end.hex", EndRecord + "\n"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Statuses.contains("Set Configuration"); }, 5000));
  // Blocking here holds the ticks; Stop must come only once the chip has the entry message, as a
  // purge on closing may drop what the kernel has not handed on yet.
  ASSERT_TRUE(Peer.WaitUntil([](const TChipSession& S) { return S.Count(ccLoadConfiguration) == 1; }, 5s));
  Ui.LoadButt->click();
  EXPECT_EQ(Ui.Label1->text(), "Idle");
  EXPECT_FALSE(Form->RunInProgress());
  auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->ConfigWritten);
  EXPECT_EQ(session->Count(ccLoadConfiguration), 1u);
}

// Stop in each phase of a run, inside a word's programming cycle: the cycle runs, the chip holds
// exactly the words sent before the Stop, and the status tool tip counts the same. Eight words,
// EEPROM bytes 8 to 11 (one increment after the last word, where 0 would take 57) and four ID words.
TEST_F(ProgrammingRun, StopInEachPhaseLeavesTheChipHoldingWhatWasSent) {
  std::vector<unsigned> words, bytes;
  for (unsigned i = 0; i < 8; ++i) words.insert(words.end(), {i, 0x34});  // retlw i
  for (unsigned i = 8; i < 12; ++i) bytes.insert(bytes.end(), {0xA0 + i, 0x00});
  const std::string text = Join({DataRecord(0, words), DataRecord(0x4200 + 2 * 8, bytes),
                                 DataRecord(0x4000, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}), EndRecord},
                                "\n");
  const std::string hex = WriteFile("phases.hex", text);
  const sim_test::THexImage file = sim_test::ReadHexImage(text);
  ASSERT_EQ(file.Eeprom.size(), 4u);
  ASSERT_EQ(file.Id.size(), 4u);
  const std::vector<stop_phases::TLocation> order = stop_phases::SendingOrder(file, 0x3FFB);  // the window's word
  for (const stop_phases::TPhase& phase : stop_phases::Phases) {
    SCOPED_TRACE(phase.Name);
    StartRun(hex);
    ASSERT_TRUE(QTest::qWaitFor([&] { return phase.Reached(Peer.CurrentSession()); }, 20000));
    Ui.LoadButt->click();
    EXPECT_EQ(Ui.Label1->text(), "Idle");
    EXPECT_FALSE(Form->RunInProgress());
    const auto session = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
    EXPECT_TRUE(phase.Within(*session, file)) << "stopped after " << session->ProgramWords.size() << " words, "
                                              << session->EepromBytes.size() << " EEPROM bytes, "
                                              << session->IdWords.size() << " ID words";
    const stop_phases::TPrefix held = stop_phases::TakenPrefix(*session, order);
    for (const auto& p : held.Problems) ADD_FAILURE() << p;
    EXPECT_EQ(stop_phases::CyclesSent(Form->Session.Progress()), held.Length);
    auto of = [](std::size_t Sent, std::size_t Planned) { return std::to_string(Sent) + " of " + std::to_string(Planned); };
    EXPECT_EQ(Ui.Label1->toolTip().toStdString(),
              "stopped after " + of(session->ProgramWords.size(), file.Program.size()) + " words, " +
                  of(session->EepromBytes.size(), file.Eeprom.size()) + " EEPROM bytes and " +
                  of(session->IdWords.size(), file.Id.size()) + " ID words; the configuration word was not written");
  }
}

TEST_F(ProgrammingRun, CancelledDialogChangesNothing) {
  Ui.Label2->setText("7");
  StartRun("");  // the dialog cancelled
  EXPECT_EQ(Ui.Label2->text(), "7");
  EXPECT_EQ(Ui.Label1->text(), "Idle");
  EXPECT_FALSE(Form->RunInProgress());
  EXPECT_FALSE(Form->Session.Serial1.IsActive());
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

// Exit is disabled during a run, and a refused close says why without changing the status.
TEST_F(ProgrammingRun, ExitAndClosingAreRefusedDuringARun) {
  int closed = 0;
  QObject::connect(Form.get(), &TForm1::Closed, [&closed] { ++closed; });
  Form->show();
  StartRun(WriteFile("end.hex", EndRecord + "\n"));
  ASSERT_TRUE(Form->RunInProgress());
  EXPECT_FALSE(Ui.ExitButt->isEnabled());
  EXPECT_EQ(Ui.ExitButt->toolTip(), "a run is in progress: press Stop first");
  Ui.ExitButt->click();
  const QString status = Ui.Label1->text();
  EXPECT_FALSE(Form->close());
  EXPECT_EQ(Ui.Label1->text(), status);
  EXPECT_EQ(Ui.Label1->toolTip(), "a run is in progress: press Stop first");
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(closed, 0);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_TRUE(Ui.ExitButt->isEnabled());
  Ui.ExitButt->click();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(Form->isVisible());
}

// However a run ends, Exit is there again. Each run has a chip of its own.
TEST_F(ProgrammingRun, ExitIsEnabledAgainAtEveryEndOfARun) {
  const std::string hex = WriteFile("two.hex", Join({DataRecord(0, {0x01, 0x30, 0x8C, 0x00}), EndRecord}, "\n"));
  const struct {
    const char* Name;
    std::size_t HangUpAfter;  // 0: the chip side stays
    bool Stop;                // Stop once the chip has had the configuration phase's first message
    const char* Status;
  } cases[] = {
      {"complete", 0, false, "Programming Complete"},
      {"stopped", 0, true, "Idle"},
      {"the chip side hanging up", 40, false, "Serial Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipPeer chip;
    ASSERT_TRUE(chip.Start());
    TScopedPortMapping mapping(1, chip.SlavePath());
    if (c.HangUpAfter) chip.HangUpAfter(c.HangUpAfter);
    Statuses.clear();
    StartRun(hex);
    ASSERT_TRUE(Form->RunInProgress());
    EXPECT_FALSE(Ui.ExitButt->isEnabled());
    if (c.Stop) {
      ASSERT_TRUE(QTest::qWaitFor([this] { return Statuses.contains("Set Configuration"); }, 5000));
      ASSERT_TRUE(chip.WaitUntil([](const TChipSession& S) { return S.Count(ccLoadConfiguration) == 1; }, 5s));
      Ui.LoadButt->click();
    }
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(Ui.Label1->text(), c.Status);
    EXPECT_TRUE(Ui.ExitButt->isEnabled());
    EXPECT_EQ(Ui.ExitButt->toolTip(), "");
  }
}

// A port that opens nothing ends as a Serial Error saying why; one that stands for no device says
// so in the port field's tool tip as well, rather than naming none.
TEST_F(ProgrammingRun, PortThatCannotBeOpenedIsASerialErrorWithItsReason) {
  const struct {
    const char* Name;
    std::string Device;  // VELMORA_COM1
    std::string Reason;
    QString FieldTip;  // the port field's tool tip, its first line
  } cases[] = {
      {"a path with no device", Dir + "/no-such-port", Dir + "/no-such-port does not exist",
       QString::fromStdString("COM1 is " + Dir + "/no-such-port, from VELMORA_COM1")},
      {"an empty variable", "", "VELMORA_COM1 is set but empty",
       "COM1 stands for no device: VELMORA_COM1 is set but empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScopedPortMapping missing(1, c.Device);
    TypePort('1');  // the field shows the port anew
    EXPECT_EQ(Ui.ComEdit->toolTip().section('\n', 0, 0), c.FieldTip);
    StartRun(WriteFile("end.hex", EndRecord + "\n"));
    EXPECT_EQ(Ui.Label1->text(), "Serial Error");
    EXPECT_EQ(Ui.Label1->toolTip().toStdString(), c.Reason);
    EXPECT_EQ(Ui.Label2->text(), "no such port");
    EXPECT_FALSE(Form->RunInProgress());
    EXPECT_FALSE(Form->Session.Timer1.isActive());
  }
}

// The device chosen for a COM number is the one opened, and a failure names it.
TEST_F(ProgrammingRun, ADeviceChosenFromThePortMenuIsTheOneOpened) {
  const std::string chosen = Dir + "/unplugged-adapter";
  Dialogs.Devices = {{chosen, ""}};
  TypePort('2');
  Ui.ComEdit->MakeMenu()->actions().at(1)->trigger();
  StartRun(WriteFile("end.hex", EndRecord + "\n"));
  EXPECT_EQ(Ui.Label1->text(), "Serial Error");
  EXPECT_EQ(Ui.Label1->toolTip().toStdString(), chosen + " does not exist");
}

// The title names the chip and counts the messages sent against those of the run's plan, so that
// it reaches 100 % with the configuration word, and is the program's name and the chip's again
// once the run is over.
TEST_F(ProgrammingRun, TitleShowsTheProgressOfTheRun) {
  QStringList titles;
  QObject::connect(Form.get(), &QWidget::windowTitleChanged, [&titles](const QString& Title) { titles << Title; });
  Program(WriteFile("three.hex", Join({DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30}), EndRecord}, "\n")));
  QStringList expected;
  const int messages = 3 + 2 + 9;  // three words, the increments between them, the configuration phase
  for (int sent = 0; sent <= messages; ++sent) {
    expected << QStringLiteral("Velmora - PIC16F84 \u2013 %1 %").arg(sent * 100 / messages);
  }
  expected << "Velmora - PIC16F84";
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(Form->windowTitle(), "Velmora - PIC16F84");
}

TEST_F(ProgrammingRun, ChipSideHangingUpMidRunIsASerialError) {
  Peer.HangUpAfter(40);  // inside the configuration phase, which sends 92 characters
  StartRun(WriteFile("end.hex", EndRecord + "\n"));
  ASSERT_TRUE(WaitForIdle(5s));
  EXPECT_EQ(Ui.Label1->text(), "Serial Error");
  EXPECT_FALSE(Ui.Label1->toolTip().isEmpty());
  EXPECT_FALSE(Form->Session.Timer1.isActive());
  EXPECT_FALSE(Form->Session.Serial1.IsActive());
  EXPECT_TRUE(Ui.ComEdit->isEnabled());
}
