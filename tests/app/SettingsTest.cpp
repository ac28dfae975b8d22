// The window's settings survive the window, and a settings file that makes no sense is ignored.
// Qt's own file dialog is not opened here: its file system thread is torn down in ways that the
// thread sanitizer reports, inside Qt.
#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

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
  // The port, the oscillator, the PWRT and WDT boxes and "Erase before writing" (all on or none) as
  // the window shows them. CP is clear at every start, whatever was ticked before.
  void ExpectValues(int Port, int Oscillator, const char* OscName, bool On) {
    EXPECT_EQ(Ui.ComEdit->text(), QString::number(Port));
    EXPECT_EQ(Form->Session.Serial1.GetPort(), Port);
    EXPECT_EQ(Ui.ScrollBar1->value(), Oscillator);
    EXPECT_EQ(Ui.OscLabel->text(), OscName);
    EXPECT_FALSE(Ui.CPCB->isChecked());
    EXPECT_EQ(Ui.PWRTCB->isChecked(), On);
    EXPECT_EQ(Ui.WDTCB->isChecked(), On);
    EXPECT_EQ(EraseFirstItem()->isChecked(), On);
  }
  // The form's own, the menu only shows it.
  QAction* EraseFirstItem() { return Form->MakeMenu()->actions().at(1); }
  QAction* ChipItem(int Index) { return Form->MakeMenu()->actions().back()->menu()->actions().at(Index); }
  void ExpectStartValues() {
    ExpectValues(1, 0, "RC", false);
    EXPECT_EQ(Form->Chip().Name, "PIC16F84");
  }
};

TEST_F(Settings, EverySettingIsFoundBackByTheNextWindow) {
  const std::string hexDir = Dir + "/hex";
  std::filesystem::create_directory(hexDir);
  TypePort('3');
  Ui.ScrollBar1->setValue(2);
  Ui.CPCB->click();
  Ui.PWRTCB->click();
  Ui.WDTCB->click();
  EraseFirstItem()->trigger();
  ChipItem(3)->trigger();
  Dialogs.Devices = {Ftdi};
  Ui.ComEdit->MakeMenu()->actions().at(1)->trigger();
  StartRun(hexDir + "/blink.hex");  // no such file: only where it was chosen from counts here

  EXPECT_EQ(Reopen(), "");
  ExpectValues(3, 2, "XT", true);
  EXPECT_EQ(Form->Chip().Name, "PIC16C84");
  EXPECT_EQ(Form->Ports().Resolve(3).Path, Ftdi.ById);
  EXPECT_TRUE(Ui.ComEdit->toolTip().contains(QString::fromStdString(Ftdi.ById)))
      << Ui.ComEdit->toolTip().toStdString();
  // Where the dialog then opens is seen through the real program, in RealDialogTest.
  EXPECT_EQ(TSettings(SettingsFile).Values().HexDirectory, QString::fromStdString(hexDir));

  // And back: the defaults are remembered as well.
  TypePort('1');
  Ui.ScrollBar1->setValue(0);
  Ui.WDTCB->click();
  EraseFirstItem()->trigger();
  ChipItem(0)->trigger();
  EXPECT_EQ(Reopen(), "");
  EXPECT_EQ(Form->Chip().Name, "PIC16F84");
  EXPECT_EQ(Form->Session.Serial1.GetPort(), 1);
  EXPECT_EQ(Ui.OscLabel->text(), "RC");
  EXPECT_TRUE(Ui.PWRTCB->isChecked());
  EXPECT_FALSE(Ui.WDTCB->isChecked());
  EXPECT_FALSE(EraseFirstItem()->isChecked());
}

// A file an earlier version wrote with CP on: read without a word, the box clear, and the key
// gone at the next save.
TEST_F(Settings, CodeProtectionIsNeverRestored) {
  WriteFile("velmora.conf", "[Window]\nPort=2\nCP=true\nPWRT=true\n");
  EXPECT_EQ(Reopen(), "");
  EXPECT_FALSE(Ui.CPCB->isChecked());
  EXPECT_TRUE(Ui.PWRTCB->isChecked());
  EXPECT_EQ(Ui.ComEdit->text(), "2");
  Ui.CPCB->click();
  TypePort('3');
  EXPECT_EQ(Reopen(), "");
  EXPECT_FALSE(Ui.CPCB->isChecked());
  std::ifstream file(SettingsFile.toStdString());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("CP="), std::string::npos) << text;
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
      {"a box that is neither", "[Window]\nPort=3\nPWRT=maybe\n"},
      {"an erase choice that is neither", "[Window]\nPort=3\nEraseBeforeWriting=1\n"},
      {"a list for a directory", "[Window]\nPort=3\nHexDirectory=/tmp,/home\n"},
      {"a device that is no path", "[Window]\nPort=3\n[Devices]\nCOM3=ttyUSB0\n"},
      {"a chip this tool does not program", "[Window]\nPort=3\nChip=PIC16F628\n"},
      {"a batch's count out of range", "[Window]\nPort=3\n[Batch]\nOn=true\nCount=10000\n"},
      {"a list for a batch's series", "[Window]\nPort=3\n[Batch]\nOn=true\nSeries=kit, spare\n"},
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
