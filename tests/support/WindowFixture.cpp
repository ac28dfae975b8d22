#include "tests/support/WindowFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "platform/PortNames.h"
#include "tests/support/ConsoleGuard.h"

void WindowFixture::SetUp() {
  ASSERT_TRUE(Peer.Start());
  Mapping = std::make_unique<TScopedPortMapping>(1, Peer.SlavePath());
  Form = std::make_unique<TForm1>(ConsoleGuardedDriver(), SettingsFile);
  QObject::connect(Form.get(), &TForm1::StatusShown, [this](const QString& Text) { Statuses << Text; });
  QObject::connect(Form.get(), &TForm1::AddressShown, [this](const QString& Text) { Addresses << Text; });
  // A modal question would hold the test: it is answered here, and tests see what was asked.
  RealQuestion = Form->AskConfiguration;
  Form->AskConfiguration = [this](const QString& Text, bool) {
    Questions << Text;
    return TForm1::caWindow;
  };
  ASSERT_FALSE(Dir.empty());
}

void WindowFixture::TearDown() {
  Form.reset();
  Peer.Stop();
  platform::SetChosenDevices({});  // the process's table outlives the window
}

void WindowFixture::StartRun(const std::string& Path) {
  Form->ChooseHexFile = [Path](QString& Chosen) {
    Chosen = QString::fromStdString(Path);
    return true;
  };
  Form->LoadButt->click();
}

bool WindowFixture::WaitForIdle(std::chrono::milliseconds Timeout) {
  return QTest::qWaitFor([this] { return !Form->RunInProgress(); }, static_cast<int>(Timeout.count()));
}

TChipSession WindowFixture::Program(const std::string& Path, std::chrono::milliseconds Timeout) {
  StartRun(Path);
  EXPECT_TRUE(WaitForIdle(Timeout));
  auto session = Peer.WaitForSessionEnd(std::chrono::seconds(5));
  EXPECT_TRUE(session.has_value());
  return session.value_or(TChipSession{});
}

std::string WindowFixture::WriteFile(const std::string& Name, const std::string& Text) {
  std::string path = Dir + "/" + Name;
  std::ofstream(path, std::ios::binary) << Text;
  return path;
}

