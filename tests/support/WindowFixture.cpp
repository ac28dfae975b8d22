/*
 * Gives each window test its own peer, port mapping, window and files. SetUp starts the emulated
 * chip on a pty, maps port 1 to its slave path and opens the window, recording every status and
 * address text it shows. TearDown closes the window before stopping the peer. Program presses
 * Start, waits for the window to go idle, then waits for the chip's session to end.
 */
#include "tests/support/WindowFixture.h"

#include <QKeyEvent>
#include <fstream>

#include "tests/support/ConsoleGuard.h"

void WindowFixture::SetUp() {
  ASSERT_TRUE(Peer.Start());
  Mapping = std::make_unique<TScopedPortMapping>(1, Peer.SlavePath());
  OpenWindow();
  // Connected after OpenWindow because the form is only made there; a later OpenWindow makes a new
  // form, which these connections do not reach.
  QObject::connect(Form.get(), &TForm1::StatusShown, [this](const QString& Text) { Statuses << Text; });
  QObject::connect(Form.get(), &TForm1::AddressShown, [this](const QString& Text) { Addresses << Text; });
  ASSERT_FALSE(Dir.empty());
}

void WindowFixture::TearDown() {
  Form.reset();
  Peer.Stop();
}

void WindowFixture::OpenWindow() {
  Form.reset();
  // Resolved when the port opens, through whichever window is open then.
  auto resolve = [this](const std::string& Name) { return Form->Ports().Resolve(Name); };
  Form = std::make_unique<TForm1>(ConsoleGuardedDriver(resolve), SettingsFile, &Dialogs, LedgerFile);
  Ui = TWindowControls(*Form);
}

void WindowFixture::StartRun(const std::string& Path) {
  Dialogs.HexFile = Path;
  Ui.LoadButt->click();
}

void WindowFixture::TypePort(char Digit) {
  // Key_0 plus the digit's offset from '0' gives the key code, so '3' sends Key_3; this holds only
  // for digits.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (Digit - '0'), Qt::NoModifier, QString(QChar(Digit)));
  QApplication::sendEvent(Ui.ComEdit, &press);
}

bool WindowFixture::WaitForIdle(std::chrono::milliseconds Timeout) {
  return QTest::qWaitFor([this] { return !Form->RunInProgress(); }, static_cast<int>(Timeout.count()));
}

TChipSession WindowFixture::Program(const std::string& Path, std::chrono::milliseconds Timeout) {
  StartRun(Path);
  EXPECT_TRUE(WaitForIdle(Timeout));
  auto session = Peer.WaitForSessionEnd(std::chrono::seconds(5));
  EXPECT_TRUE(session.has_value());
  // When no session ends within five seconds, the expectation fails and an empty session comes
  // back, so the test can go on.
  return session.value_or(TChipSession{});
}

std::string WindowFixture::WriteFile(const std::string& Name, const std::string& Text) {
  std::string path = Dir + "/" + Name;
  std::ofstream(path, std::ios::binary) << Text;
  return path;
}
