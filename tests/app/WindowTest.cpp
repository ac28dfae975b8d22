// The window's own handlers, without a run.
#include <QKeyEvent>
#include <QTest>

#include "platform/PortNames.h"
#include "tests/support/WindowFixture.h"

using Window = WindowFixture;

TEST_F(Window, DescriptionAndStartValues) {
  EXPECT_EQ(Form->windowTitle(), "Velmora - PIC16F84");
  // A window of its own, with a taskbar entry and the program's icon, not a tool window.
  EXPECT_EQ(Form->windowType(), Qt::Window);
  EXPECT_FALSE(Form->windowIcon().isNull());
  EXPECT_EQ(Form->size(), QSize(231, 104));
  EXPECT_EQ(Form->font().pixelSize(), 11);
  EXPECT_EQ(Ui.Label1->text(), "Idle");
  EXPECT_EQ(Ui.LoadButt->text(), "Start");
  EXPECT_EQ(Ui.OscLabel->text(), "RC");
  EXPECT_EQ(Ui.ComEdit->text(), "1");
  // The port field is a widget of its own, where the form puts it.
  EXPECT_EQ(Ui.ComEdit->geometry(), QRect(182, 25, 17, 21));
  EXPECT_EQ(Ui.ComEdit->maxLength(), 1);
  EXPECT_EQ(Form->Session.Serial1.GetBaudrate(), 1200);
  EXPECT_EQ(Form->Session.Serial1.GetRxQueueSize(), 100);
  EXPECT_EQ(Form->Session.Serial1.GetTxQueueSize(), 100);
  EXPECT_FALSE(Form->Session.Serial1.GetCheckParity());
  EXPECT_EQ(Form->Session.Serial1.GetNotifyErrors(), neEvent);
  EXPECT_EQ(Form->Session.Serial1.GetDataBits(), d7bit);
  // Armed for the moment the next message is due, to the millisecond.
  EXPECT_TRUE(Form->Session.Timer1.isSingleShot());
  EXPECT_EQ(Form->Session.Timer1.timerType(), Qt::PreciseTimer);
  EXPECT_FALSE(Form->Session.Timer1.isActive());
  // Tab order as the form gives it.
  QList<QWidget*> order = {Ui.LoadButt, Ui.ExitButt, Ui.CPCB, Ui.PWRTCB,
                           Ui.WDTCB,    Ui.ScrollBar1, Ui.ComEdit};
  for (int i = 0; i + 1 < order.size(); ++i) EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
}

// Each case starts with the field showing From, the cursor before its digit, and a status line
// the key press must set back to "Idle" when it is one.
TEST_F(Window, PortFieldShowsThePortInUseAfterEveryKey) {
  struct {
    const char* Name;
    int From;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Text;
    int Port;  // 0: the port and the status line stay as they were
  } cases[] = {
      {"3 typed over 1", 1, Qt::Key_3, Qt::NoModifier, "3", 3},
      {"4 typed over 3", 3, Qt::Key_4, Qt::NoModifier, "4", 4},
      {"7", 2, Qt::Key_7, Qt::NoModifier, "7", 1},
      {"a letter", 4, Qt::Key_A, Qt::NoModifier, "a", 1},
      {"a shifted digit", 2, Qt::Key_NumberSign, Qt::ShiftModifier, "#", 1},
      {"keypad 2", 1, Qt::Key_2, Qt::KeypadModifier, "2", 2},
      {"Backspace", 3, Qt::Key_Backspace, Qt::NoModifier, "\b", 1},
      {"Delete", 3, Qt::Key_Delete, Qt::NoModifier, "\x7f", 0},
      {"Ctrl+2", 3, Qt::Key_2, Qt::ControlModifier, "2", 0},
      {"Alt+2", 3, Qt::Key_2, Qt::AltModifier, "2", 0},
      {"Ctrl+X", 3, Qt::Key_X, Qt::ControlModifier, "\x18", 0},
      {"Right", 3, Qt::Key_Right, Qt::NoModifier, "", 0},
      {"Left", 3, Qt::Key_Left, Qt::NoModifier, "", 0},
      {"Return", 3, Qt::Key_Return, Qt::NoModifier, "\r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TypePort(static_cast<char>('0' + c.From));
    Ui.Label1->setText("Serial Error");
    Ui.ComEdit->setFocus();
    Ui.ComEdit->setCursorPosition(0);                 // Delete would take the digit
    if (c.Key == Qt::Key_X) Ui.ComEdit->selectAll();  // and Ctrl+X the selection
    QKeyEvent press(QEvent::KeyPress, c.Key, c.Modifiers, QString::fromLatin1(c.Text));
    QApplication::sendEvent(Ui.ComEdit, &press);
    const int port = c.Port ? c.Port : c.From;
    EXPECT_EQ(Form->Session.Serial1.GetPort(), port);
    EXPECT_EQ(Ui.ComEdit->text(), QString::number(port));
    EXPECT_EQ(Ui.Label1->text(), c.Port ? "Idle" : "Serial Error");
  }
}

TEST_F(Window, ScrollBarSelectsTheOscillator) {
  const char* names[] = {"RC", "HS", "XT", "LP"};
  for (int position : {3, 1, 2, 0}) {
    Ui.ScrollBar1->setValue(position);
    EXPECT_EQ(Ui.OscLabel->text(), names[position]);
  }
}

// The file the window was opened at (velmora FILE) is the first Start's, without a dialog; the
// Starts after it ask, where the last file came from.
TEST_F(Window, TheNamedFileIsTheFirstStartsThenTheDialogAsks) {
  const std::string named = Dir + "/named/blink.hex";  // missing: its File Error shows it was taken
  Form->PreselectHexFile(QString::fromStdString(named));
  EXPECT_EQ(Ui.Label2->text(), "blink.hex");
  EXPECT_EQ(Ui.LoadButt->toolTip(), "Start writes blink.hex; the next Start asks for a file");
  StartRun("");  // the dialog would be cancelled
  EXPECT_EQ(Ui.Label1->text(), "File Error");
  EXPECT_TRUE(Ui.LoadButt->toolTip().isEmpty());
  StartRun("");  // cancelled
  StartRun(Dir + "/missing.hex");
  StartRun("");
  EXPECT_EQ(Dialogs.StartedAt, (QStringList{"", "", QString::fromStdString(Dir)}));
}

// Each fuse control says what it sets and what a wrong choice does; the scroll bar names its choice.
TEST_F(Window, FuseControlsSayWhatTheySetAndWhatAWrongChoiceDoes) {
  const QString noClock = "\nthe wrong oscillator leaves the chip without a clock";
  const struct {
    QWidget* Control;
    int Position;  // the scroll bar's, for its rows
    QString Tip;
  } cases[] = {
      {Ui.ScrollBar1, 3, "LP: a crystal up to 200 kHz" + noClock},
      {Ui.ScrollBar1, 2, "XT: a crystal or resonator up to 4 MHz" + noClock},
      {Ui.ScrollBar1, 1, "HS: a crystal or resonator above 4 MHz, up to 20 MHz" + noClock},
      {Ui.ScrollBar1, 0, "RC: a resistor and capacitor" + noClock},
      {Ui.CPCB, 0, "CP: code protection: the chip can then be rewritten only after an erase, and cannot be read"},
      {Ui.PWRTCB, 0,
       "PWRT: 72 ms power-up delay before the program starts\n"
       "without it, a supply that rises slowly may start the program too early"},
      {Ui.WDTCB, 0,
       "WDT: resets the chip unless the program clears the watchdog\n"
       "on for a program that never clears it, the chip keeps restarting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tip.toStdString());
    if (c.Control == Ui.ScrollBar1) Ui.ScrollBar1->setValue(c.Position);
    EXPECT_EQ(c.Control->toolTip(), c.Tip);
  }
}

// The port field's context menu offers the devices present, by their stable names where they have
// one, and the serial port the COM number stands for without a choice.
TEST_F(Window, PortMenuOffersTheDevicesPresentAndAChoiceMapsTheCurrentComNumber) {
  const std::string ftdi = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  Dialogs.Devices = {{"/dev/ttyACM0", ""}, {"/dev/ttyUSB0", ftdi}};
  TypePort('2');
  auto entries = [this] {
    QStringList texts;
    const std::unique_ptr<QMenu> menu = Ui.ComEdit->MakeMenu();
    for (QAction* action : menu->actions()) {
      texts << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("--") : action->text()) +
                   (action->isChecked() ? QStringLiteral(" *") : QString()) +
                   (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    return texts;
  };
  auto choose = [this](int Entry) { Ui.ComEdit->MakeMenu()->actions().at(Entry)->trigger(); };

  EXPECT_EQ(entries(), (QStringList{"Device for COM2", "/dev/ttyACM0", QString::fromStdString(ftdi) + " (/dev/ttyUSB0)",
                                    "--", "/dev/ttyS1 (none chosen) *"}));
  EXPECT_EQ(Ui.ComEdit->toolTip().section('\n', 0, 0), "COM2 is /dev/ttyS1");

  choose(2);
  EXPECT_EQ(Form->Ports().Resolve(2).Path, ftdi);  // the stable name, at once
  EXPECT_EQ(Form->Ports().Resolve(3).Path, "/dev/ttyS2");
  EXPECT_EQ(Ui.ComEdit->toolTip().section('\n', 0, 0), QString::fromStdString("COM2 is " + ftdi));
  EXPECT_TRUE(entries().at(2).endsWith(" *"));

  // Unplugged, the choice still shows, so that it can be seen and dropped.
  Dialogs.Devices = {};
  EXPECT_EQ(entries(), (QStringList{"Device for COM2", "No USB serial device found (disabled)", "--",
                                    "/dev/ttyS1 (none chosen)", QString::fromStdString(ftdi) + " (not present) *"}));
  choose(3);
  EXPECT_EQ(Form->Ports().Resolve(2).Path, "/dev/ttyS1");
  EXPECT_EQ(Ui.ComEdit->toolTip().section('\n', 0, 0), "COM2 is /dev/ttyS1");

  // COM1 is the test's pty through VELMORA_COM1, which wins over any choice: the menu says where
  // COM1 goes, as the tool tip does, and so does its entry for no choice.
  TypePort('1');
  Dialogs.Devices = {{"/dev/ttyUSB0", ""}};
  const QString pty = QString::fromStdString(Peer.SlavePath());
  EXPECT_EQ(entries(), (QStringList{"Device for COM1", "COM1 is " + pty + ", from VELMORA_COM1 (disabled)", "/dev/ttyUSB0",
                                    "--", pty + " from VELMORA_COM1 (none chosen) *"}));
  choose(2);
  EXPECT_EQ(Ui.ComEdit->toolTip().section('\n', 0, 0), "COM1 is " + pty + ", from VELMORA_COM1");
  EXPECT_EQ(entries().at(1), "COM1 is " + pty + ", from VELMORA_COM1 (disabled)");
  EXPECT_EQ(entries().at(2), "/dev/ttyUSB0 *");
  // Set but empty: COM1 stands for no device, whatever is chosen.
  TScopedPortMapping empty(1, "");
  TypePort('1');
  EXPECT_EQ(entries().at(1), "COM1 stands for no device: VELMORA_COM1 is set but empty (disabled)");
  EXPECT_EQ(entries().back(), "VELMORA_COM1 is set but empty (none chosen)");
}
