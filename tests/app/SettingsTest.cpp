// The window's settings survive the window, and a settings file that makes no sense is ignored.
// Qt's own file dialog is not opened here: its file system thread is torn down in ways that the
// thread sanitizer reports, inside Qt.
#include <algorithm>
#include <filesystem>

#include "platform/PortNames.h"
#include "tests/support/WindowFixture.h"

namespace {

const platform::TSerialDevice Ftdi{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};

class Settings : public WindowFixture {
 protected:
  // A new window on the same settings file, as at the next start of the program; what it said on
  // standard error meanwhile.
  std::string Reopen() {
    Form.reset();
    ::testing::internal::CaptureStderr();
    OpenWindow();
    return ::testing::internal::GetCapturedStderr();
  }
  // The port, the oscillator and the three fuse boxes (all checked or none) as the window shows them.
  void ExpectValues(int Port, int Oscillator, const char* OscName, bool FusesOn) {
    EXPECT_EQ(Ui.ComEdit->text(), QString::number(Port));
    EXPECT_EQ(Form->Session.Serial1.GetPort(), Port);
    EXPECT_EQ(Ui.ScrollBar1->value(), Oscillator);
    EXPECT_EQ(Ui.OscLabel->text(), OscName);
    EXPECT_EQ(Ui.CPCB->isChecked(), FusesOn);
    EXPECT_EQ(Ui.PWRTCB->isChecked(), FusesOn);
    EXPECT_EQ(Ui.WDTCB->isChecked(), FusesOn);
  }
  void ExpectStartValues() { ExpectValues(1, 0, "RC", false); }
};

TEST_F(Settings, EverySettingIsFoundBackByTheNextWindow) {
  const std::string hexDir = Dir + "/hex";
  std::filesystem::create_directory(hexDir);
  TypePort('3');
  Ui.ScrollBar1->setValue(2);
  Ui.CPCB->click();
  Ui.PWRTCB->click();
  Ui.WDTCB->click();
  Dialogs.Devices = {Ftdi};
  Ui.ComEdit->MakeMenu()->actions().at(1)->trigger();
  StartRun(hexDir + "/blink.hex");  // no such file: only where it was chosen from counts here

  EXPECT_EQ(Reopen(), "");
  ExpectValues(3, 2, "XT", true);
  EXPECT_EQ(Form->Ports().Resolve(3).Path, Ftdi.ById);
  EXPECT_TRUE(Ui.ComEdit->toolTip().contains(QString::fromStdString(Ftdi.ById)))
      << Ui.ComEdit->toolTip().toStdString();
  // Where the dialog then opens is seen through the real program, in RealDialogTest.
  EXPECT_EQ(TSettings(SettingsFile).Values().HexDirectory, QString::fromStdString(hexDir));

  // And back: the defaults are remembered as well.
  TypePort('1');
  Ui.ScrollBar1->setValue(0);
  Ui.CPCB->click();
  EXPECT_EQ(Reopen(), "");
  EXPECT_EQ(Form->Session.Serial1.GetPort(), 1);
  EXPECT_EQ(Ui.OscLabel->text(), "RC");
  EXPECT_FALSE(Ui.CPCB->isChecked());
  EXPECT_TRUE(Ui.PWRTCB->isChecked());
}

TEST_F(Settings, AFileThatMakesNoSenseIsIgnoredWithOneLineOnStandardError) {
  struct {
    const char* Name;
    std::string Text;  // empty: a directory where the file should be
  } cases[] = {
      {"binary junk", std::string("\x7f" "ELF\x02\x01\x01\0\0\0[Window]\nPort=3\n\xff\xfe", 27)},
      {"not UTF-8", "[Window]\nPort=3\nHexDirectory=/home/\xe9t\xe9\n"},
      {"a port that is no number", "[Window]\nPort=three\n"},
      {"a port out of range", "[Window]\nPort=3\nOscillator=1\nCP=true\n[Window]\nPort=5\n"},
      {"an oscillator out of range", "[Window]\nPort=3\nOscillator=4\n"},
      {"a box that is neither", "[Window]\nPort=3\nCP=maybe\n"},
      {"a list for a directory", "[Window]\nPort=3\nHexDirectory=/tmp,/home\n"},
      {"a device that is no path", "[Window]\nPort=3\n[Devices]\nCOM3=ttyUSB0\n"},
      {"a directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(SettingsFile.toStdString());
    if (c.Text.empty()) {
      std::filesystem::create_directory(SettingsFile.toStdString());
    } else {
      WriteFile("velmora.conf", c.Text);
    }
    const std::string said = Reopen();
    ExpectStartValues();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(SettingsFile.toStdString()), std::string::npos) << said;
    if (c.Text.empty()) continue;
    // The next change writes the file anew, without what was ignored.
    TypePort('2');
    EXPECT_EQ(Reopen(), "");
    EXPECT_EQ(Form->Session.Serial1.GetPort(), 2);
    EXPECT_FALSE(Ui.CPCB->isChecked());
  }
}

}  // namespace
