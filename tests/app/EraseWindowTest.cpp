// The window's erase and its guard against code protection, against the emulated chip: the context
// menu's "Erase the chip" and "Erase before writing", the protection question, the question about
// a chip the last run left protected, and the default answer of each question the window asks.
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "tests/support/ChipImage.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;

const std::string EndRecord = ":00000001FF";
// Three words, XT with the power-up timer.
const std::string ThreeWords = DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30}) + "\n:02400E00F13F80\n" + EndRecord + "\n";
// Two words, an ID word, an EEPROM byte and a word of its own: XT, watchdog and power-up timer.
const std::string Other = DataRecord(0x0004, {0x21, 0x00, 0x22, 0x00}) + "\n" + DataRecord(0x4000, {0x07, 0x00}) + "\n" +
                          DataRecord(0x4202, {0x5A, 0x00}) + "\n:02400E00F53F7C\n" + EndRecord + "\n";
const TChipImage OtherImage{{{2, 0x21}, {3, 0x22}}, {{0x2000, 0x07}}, {{1, 0x5A}}, 0x3FF5};

class EraseWindow : public WindowFixture {
 protected:
  // The context menu's items as the window has them now; the form's own, the menu only shows them.
  QList<QAction*> MenuItems() { return Form->MakeMenu()->actions(); }
  QAction* EraseItem() { return MenuItems().at(0); }
  QAction* EraseFirstItem() { return MenuItems().at(1); }
  // The sessions of the run just started, each without a fault or a lost character.
  void ExpectSessionsWhole(int Sessions) {
    ASSERT_TRUE(WaitForIdle(60s));
    for (int i = 0; i < Sessions; ++i) {
      const auto session = Peer.WaitForSessionEnd(5s);
      ASSERT_TRUE(session) << "session " << i;
      EXPECT_EQ(session->CharactersLost, 0u) << "session " << i;
      for (const auto& f : session->Faults) ADD_FAILURE() << "session " << i << ": " << f.Describe();
    }
  }
};

// Protected by one run, the chip is rewritten exactly by the next with "Erase before writing",
// and blank after "Erase the chip".
TEST_F(EraseWindow, AProtectedChipIsRewrittenExactlyAfterAnErase) {
  // The file's word and CP, the window's word taken at the configuration question.
  Ui.ScrollBar1->setValue(2);
  Ui.PWRTCB->click();
  Ui.CPCB->click();
  Dialogs.WriteProtection = true;
  StartRun(WriteFile("three.hex", ThreeWords));
  ExpectSessionsWhole(1);
  ASSERT_EQ(Dialogs.Protections.size(), 1);
  EXPECT_TRUE(Dialogs.Protections[0].startsWith("Write code protection?\n\nconfiguration word: 0x0001 (_XT_OSC &"))
      << Dialogs.Protections[0].toStdString();
  EXPECT_TRUE(Dialogs.Protections[0].contains("rewritten only after an erase")) << Dialogs.Protections[0].toStdString();
  ASSERT_TRUE(Peer.Memory().Protected());
  EXPECT_TRUE(Dialogs.Erases.isEmpty());

  // Another file with a word of its own, taken at the question, and an erase first.
  Ui.CPCB->click();
  Dialogs.ConfigAnswer = caFile;
  EXPECT_FALSE(EraseFirstItem()->isChecked());
  EraseFirstItem()->trigger();
  StartRun(WriteFile("other.hex", Other));
  ExpectSessionsWhole(2);  // the erase, then the file after the power cycle
  EXPECT_FALSE(Ui.CPCB->isChecked());
  ASSERT_EQ(Dialogs.Protections.size(), 1);
  ASSERT_EQ(Dialogs.Erases.size(), 1);
  EXPECT_TRUE(Dialogs.Erases[0].startsWith("Erase and write: Erase the chip, then write other.hex?\n\n")) << Dialogs.Erases[0].toStdString();
  EXPECT_TRUE(Dialogs.Erases[0].contains("This run: the erase, then 2 program words (0 blank ones passed over) and 1 data "
                                         "EEPROM bytes, a run of about "))
      << Dialogs.Erases[0].toStdString();
  ExpectChipHolds(Peer.Memory(), OtherImage);
  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  const auto erasing = Statuses.lastIndexOf("Erasing");
  ASSERT_GE(erasing, 0);
  EXPECT_EQ(Statuses.indexOf("Programming Location", erasing), erasing + 1);

  Statuses.clear();
  EraseItem()->trigger();
  ExpectSessionsWhole(1);
  ASSERT_EQ(Dialogs.Erases.size(), 2);
  EXPECT_TRUE(Dialogs.Erases[1].startsWith("Erase: Erase the chip?\n\n")) << Dialogs.Erases[1].toStdString();
  EXPECT_EQ(Statuses, QStringList({"Erasing", "Erase Complete"}));
  EXPECT_EQ(Form->windowTitle(), "Velmora - PIC16F84");
  ExpectChipHolds(Peer.Memory(), {});
}

// Every refusal at a question leaves the chip untouched: the port is never opened.
TEST_F(EraseWindow, CancelAtAnyQuestionLeavesTheChipUntouched) {
  const std::string plain = WriteFile("three.hex", ThreeWords);
  const std::string protecting = WriteFile("cp.hex", DataRecord(0, {0x01, 0x30}) + "\n:02400E000100AF\n" + EndRecord + "\n");
  const struct {
    const char* Name;
    bool TickCP;
    bool EraseFirst;
    eConfigAnswer Config;
    const std::string* File;  // null: "Erase the chip"
    int Protections, Erases;  // the questions asked
  } cases[] = {
      {"CP ticked", true, false, caWindow, &plain, 1, 0},
      {"the file's word turns it on", false, false, caFile, &protecting, 1, 0},
      {"CP ticked, an erase first: one question", true, true, caWindow, &plain, 1, 0},
      {"an erase first", false, true, caWindow, &plain, 0, 1},
      {"Erase the chip", false, false, caWindow, nullptr, 0, 1},
  };
  Dialogs.WriteProtection = false;
  Dialogs.EraseAgreed = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.Protections.clear();
    Dialogs.Erases.clear();
    Dialogs.ConfigAnswer = c.Config;
    Ui.CPCB->setChecked(c.TickCP);
    EraseFirstItem()->setChecked(c.EraseFirst);
    if (c.File) {
      StartRun(*c.File);
    } else {
      EraseItem()->trigger();
    }
    EXPECT_EQ(Dialogs.Protections.size(), c.Protections);
    EXPECT_EQ(Dialogs.Erases.size(), c.Erases);
    if (c.TickCP && c.EraseFirst) {
      EXPECT_TRUE(Dialogs.Protections[0].contains("This run: the erase, then 3 program words")) << Dialogs.Protections[0].toStdString();
    }
    EXPECT_FALSE(Form->RunInProgress());
    EXPECT_EQ(Ui.LoadButt->text(), "Start");
    EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "the port was opened";
  }
}

// CP ticked during a run counts only from the user's yes on; a no clears the box. The erase waits
// for the end of the run.
TEST_F(EraseWindow, CodeProtectionTickedDuringARunAsksFirst) {
  const struct {
    bool Agreed;
    std::uint16_t Written;  // RC, nothing else ticked; with CP
  } cases[] = {{false, 0x3FFB}, {true, 0x000B}};
  const std::string hex = WriteFile("long.hex", DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30}) + "\n" +
                                                    EndRecord + "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Agreed ? "written with protection" : "cancelled");
    Ui.CPCB->setChecked(false);
    Dialogs.Protections.clear();
    Dialogs.WriteProtection = c.Agreed;
    StartRun(hex);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Peer.CurrentSession().ProgramWords.size() >= 1; }, 20000));
    EXPECT_FALSE(EraseItem()->isEnabled());
    Ui.CPCB->click();
    EXPECT_EQ(Dialogs.Protections.size(), 1);
    EXPECT_EQ(Ui.CPCB->isChecked(), c.Agreed);
    ASSERT_TRUE(WaitForIdle());
    const auto session = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ConfigWord, c.Written);
    for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
    EXPECT_TRUE(EraseItem()->isEnabled());
  }
}

// The context menu comes up on the window, its labels and Start.
TEST_F(EraseWindow, TheContextMenuIsOnTheWindowAndOnStart) {
  Form->show();
  for (QWidget* target : {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(Ui.LoadButt),
                          static_cast<QWidget*>(Ui.Label1)}) {
    SCOPED_TRACE(target->objectName().toStdString());
    QStringList items;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions()) items << action->text() + (action->isCheckable() ? " [ ]" : "");
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    EXPECT_EQ(items, QStringList({"&Erase the chip", "Erase &before writing [ ]", "&Batch... [ ]", "",
                                  "Runs recorded in " + LedgerFile, "", "&Chip"}));
  }
}

// What Return does at each of Qt's own message boxes: the file's word where it is offered, Cancel
// at the protection and erase questions, the erase where the chip was left protected, the next
// chip of a batch.
TEST_F(EraseWindow, ReturnTakesEachQuestionsDefault) {
  TQtWindowDialogs real(Form.get());
  Form->show();
  const struct {
    const char* Name;
    std::function<int()> Ask;
    QString Default;
    int Answer;
  } cases[] = {
      {"configuration, the file's offered", [&] { return int(real.AskConfiguration("differs", true)); }, "Use the &file's",
       caFile},
      {"configuration, the file's not offered", [&] { return int(real.AskConfiguration("differs", false)); },
       "Use the &window's", caWindow},
      {"protection", [&] { return int(real.AskProtection("protect?")); }, "Cancel", 0},
      {"erase", [&] { return int(real.AskErase("erase?", "Erase and write")); }, "Cancel", 0},
      {"a chip left protected", [&] { return int(real.AskProtectedChip("protected?")); }, "&Erase first", pcEraseFirst},
      {"a batch's next chip", [&] { return int(real.AskNextChip("Put chip 2 in the socket.")); }, "&Next", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QString shown;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (box->defaultButton()) shown = box->defaultButton()->text();
      QApplication::setActiveWindow(box);
      QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(c.Ask(), c.Answer);
    EXPECT_EQ(shown, c.Default);
  }
}

// Return at either erase question, in the window with Qt's own message box, erases nothing: the
// port is never opened.
TEST_F(EraseWindow, ReturnAtAnEraseQuestionErasesNothing) {
  TQtWindowDialogs real(Form.get());
  Dialogs.Asker = &real;
  Form->show();
  // The file's own word, XT with the power-up timer: no question about it comes first.
  Ui.ScrollBar1->setValue(2);
  Ui.PWRTCB->setChecked(true);
  const std::string hex = WriteFile("three.hex", ThreeWords);
  const struct {
    const char* Name;
    std::function<void()> Ask;
  } cases[] = {
      {"Erase the chip", [&] { EraseItem()->trigger(); }},
      {"Erase before writing, then Start", [&] {
         EraseFirstItem()->setChecked(true);
         StartRun(hex);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.Erases.clear();
    QTimer::singleShot(0, [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      QApplication::setActiveWindow(box);
      QTest::keyClick(box, Qt::Key_Return);
    });
    c.Ask();
    EXPECT_EQ(Dialogs.Erases.size(), 1);
    EXPECT_FALSE(Form->RunInProgress());
    EXPECT_EQ(Ui.Label1->text(), "Idle");
    EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "the port was opened";
  }
}

// A run that left code protection on is remembered for its port: the next run without an erase
// asks first, and each answer does what it says. The chip is protected anew for each case.
TEST_F(EraseWindow, ARunOnAPortLeftProtectedAsksFirst) {
  const std::string protecting = WriteFile("three.hex", ThreeWords);
  const std::string two = WriteFile("two.hex", DataRecord(0, {0x11, 0x00, 0x22, 0x00}) + "\n" + EndRecord + "\n");
  const struct {
    const char* Name;
    eProtectedChipAnswer Answer;
    int Sessions;   // the erase and the file, the file alone, or none
    QString Said;   // in the status line's tool tip at the end
  } cases[] = {
      {"erase first", pcEraseFirst, 2, "after an erase: the chip holds exactly this file"},
      {"write anyway", pcWriteAnyway, 1, "written over the chip's old contents: \"Erase before writing\""},
      {"cancel", pcCancel, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.ProtectedChips.clear();
    // XT, PWRT and CP, agreed to.
    Ui.ScrollBar1->setValue(2);
    Ui.PWRTCB->setChecked(true);
    Ui.CPCB->setChecked(true);
    Dialogs.WriteProtection = true;
    StartRun(protecting);
    ExpectSessionsWhole(1);
    ASSERT_TRUE(Peer.Memory().Protected());
    EXPECT_TRUE(Dialogs.ProtectedChips.isEmpty()) << "asked before the chip was protected";

    Ui.CPCB->setChecked(false);
    Dialogs.Erases.clear();
    Dialogs.ProtectedChipAnswer = c.Answer;
    StartRun(two);
    ASSERT_EQ(Dialogs.ProtectedChips.size(), 1);
    const QString& asked = Dialogs.ProtectedChips[0];
    EXPECT_TRUE(asked.startsWith(QString::fromStdString("The last run on " + Peer.SlavePath() + ", at "))) << asked.toStdString();
    EXPECT_TRUE(asked.contains("left code protection on.\n\nA protected chip takes none of this file")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("This run: the erase, then 2 program words")) << asked.toStdString();
    // Erase first is the answer to the erase as well: not asked again.
    EXPECT_TRUE(Dialogs.Erases.isEmpty());
    if (c.Sessions == 0) {
      EXPECT_FALSE(Form->RunInProgress());
      EXPECT_FALSE(Peer.WaitForSessionStart(300ms)) << "the port was opened";
      EXPECT_TRUE(Peer.Memory().Protected());
      continue;
    }
    ExpectSessionsWhole(c.Sessions);
    EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
    EXPECT_TRUE(Ui.Label1->toolTip().contains(c.Said)) << Ui.Label1->toolTip().toStdString();
    if (c.Answer == pcEraseFirst) {
      ExpectChipHolds(Peer.Memory(), {{{0, 0x11}, {1, 0x22}}, {}, {}, 0x3FF1});
    } else {
      EXPECT_TRUE(Peer.Memory().Protected());
      EXPECT_EQ(Peer.Memory().Program[0], 0x3001) << "a protected chip took a word";
    }
  }
}

// Once the configuration phase has begun, the CP box is what the run writes: it cannot be ticked.
TEST_F(EraseWindow, TheCodeProtectionBoxIsFixedOnceTheConfigurationWordIsOnItsWay) {
  StartRun(WriteFile("two.hex", DataRecord(0, {0x11, 0x00, 0x22, 0x00}) + "\n" + EndRecord + "\n"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Statuses.contains("Set Configuration"); }, 20000));
  ASSERT_TRUE(Form->RunInProgress());
  EXPECT_FALSE(Ui.CPCB->isEnabled());
  EXPECT_TRUE(Ui.CPCB->toolTip().contains("the configuration word is on its way")) << Ui.CPCB->toolTip().toStdString();
  Ui.CPCB->click();
  EXPECT_FALSE(Ui.CPCB->isChecked());
  EXPECT_TRUE(Dialogs.Protections.isEmpty());
  ASSERT_TRUE(WaitForIdle());
  const auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ConfigWord, 0x3FFB);
  EXPECT_TRUE(Ui.CPCB->isEnabled());
  EXPECT_FALSE(Ui.CPCB->toolTip().contains("on its way"));
}

// CP ticked during a run, and the yes comes only once the run is over: nothing changes, the box
// shows what was written, and the status line's tool tip says why.
TEST_F(EraseWindow, AYesToProtectionAfterTheRunHasEndedChangesNothingAndSaysSo) {
  const std::string hex = WriteFile("long.hex", DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30}) + "\n" +
                                                    EndRecord + "\n");
  const struct {
    const char* Name;
    bool Stop;  // else the run is let end by itself while the question is open
    const char* Status;
    const char* Said;
    bool ConfigWritten;
  } cases[] = {
      {"the run ends while asking", false, "Programming Complete",
       "; code protection not written: the answer came after the configuration word had been written without it", true},
      {"Stop while asking", true, "Idle", "; code protection not written: the answer came after the run had ended", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.WriteProtection = true;
    Dialogs.WhileAskingProtection = [&] {
      if (c.Stop) Ui.LoadButt->click();
      // The question stays open while the run goes on, as a modal box's own loop lets it.
      EXPECT_TRUE(WaitForIdle());
    };
    StartRun(hex);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->Session.Progress().WordsWritten() >= 1; }, 20000));
    Ui.CPCB->click();
    Dialogs.WhileAskingProtection = nullptr;
    EXPECT_FALSE(Ui.CPCB->isChecked());
    EXPECT_EQ(Ui.Label1->text(), c.Status);
    EXPECT_TRUE(Ui.Label1->toolTip().endsWith(c.Said)) << Ui.Label1->toolTip().toStdString();
    const auto session = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ConfigWritten, c.ConfigWritten);
    if (c.ConfigWritten) {
      EXPECT_EQ(session->ConfigWord, 0x3FFB);
    }
    EXPECT_FALSE(Peer.Memory().Protected());
  }
}

}  // namespace
