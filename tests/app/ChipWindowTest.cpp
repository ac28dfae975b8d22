// The chip in the window: the context menu's Chip, a radio group remembered in the settings, the
// title that names it, and runs on each chip against an emulated chip of that model.
#include <QMenu>
#include <fstream>
#include <iterator>

#include "tests/support/EachChip.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;

const std::string EndRecord = ":00000001FF";
// Three words; the file's __config asks for XT with the power-up timer.
const std::string ThreeWords = DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30}) + "\n:02400E00F13F80\n" + EndRecord + "\n";

class ChipWindow : public WindowFixture {
 protected:
  // The Chip submenu's items, the form's own.
  QList<QAction*> ChipItems() {
    const QList<QAction*> items = Form->MakeMenu()->actions();
    return items.back()->menu()->actions();
  }
  QStringList Checked() {
    QStringList names;
    for (QAction* item : ChipItems())
      if (item->isChecked()) names << item->text();
    return names;
  }
};

TEST_F(ChipWindow, TheChipMenuIsARadioGroupRememberedAndShownInTheTitle) {
  QStringList names;
  for (QAction* item : ChipItems()) names << item->text();
  EXPECT_EQ(names, QStringList({"PIC16F84", "PIC16F84A", "PIC16F83", "PIC16C84"}));
  EXPECT_EQ(Checked(), QStringList{"PIC16F84"});
  EXPECT_EQ(Form->windowTitle(), "Velmora \u2013 PIC16F84");

  ChipItems().at(1)->trigger();
  EXPECT_EQ(Checked(), QStringList{"PIC16F84A"});
  EXPECT_EQ(Form->windowTitle(), "Velmora \u2013 PIC16F84A");
  EXPECT_EQ(Form->Chip().Name, "PIC16F84A");
  std::ifstream file(SettingsFile.toStdString());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Chip=PIC16F84A\n"), std::string::npos) << text;

  OpenWindow();
  EXPECT_EQ(Checked(), QStringList{"PIC16F84A"});
  EXPECT_EQ(Form->windowTitle(), "Velmora \u2013 PIC16F84A");
}

// A run plays a plan made for its chip: the menu cannot change it meanwhile.
TEST_F(ChipWindow, TheChipCannotBeChangedDuringARun) {
  StartRun(WriteFile("three.hex", ThreeWords));
  ASSERT_TRUE(Form->RunInProgress());
  const QList<QAction*> items = Form->MakeMenu()->actions();
  EXPECT_FALSE(items.back()->isEnabled());
  ChipItems().at(2)->trigger();
  EXPECT_EQ(Form->Chip().Name, "PIC16F84");
  EXPECT_EQ(Checked(), QStringList{"PIC16F84"});
  ASSERT_TRUE(WaitForIdle());
  EXPECT_TRUE(Form->MakeMenu()->actions().back()->isEnabled());
}

// A file with words beyond the chosen chip's memory is refused with its line; the port is not
// opened.
TEST_F(ChipWindow, AFileBeyondTheChipsMemoryIsAFileErrorWithItsLine) {
  ChipItems().at(2)->trigger();  // PIC16F83
  StartRun(WriteFile("big.hex", DataRecord(0, {0x01, 0x30}) + "\n" + DataRecord(0x400, {0x02, 0x30}) + "\n" + EndRecord + "\n"));
  EXPECT_EQ(Ui.Label1->text(), "File Error");
  EXPECT_EQ(Addresses.last(), "line 2: word 0x200 is beyond the PIC16F83's 512 words");
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

class ChipWindowOnEachChip : public ChipWindow, public ::testing::WithParamInterface<const TChipModel*> {};
INSTANTIATE_TEST_SUITE_P(EachChip, ChipWindowOnEachChip, ::testing::ValuesIn(EachChipModel()), ChipTestName);

// The fuse controls mean the same on every chip: XT with PWRT ticked is the header's _XT_OSC &
// _WDT_OFF & _PWRTE_ON & _CP_OFF, 0x3FF1 on the 16F8x chips and 0x3FF9 on the 16C84, whose
// power-up timer bit is 1 for on. The run keeps the chip's cycle, and its tool tip names the chip.
TEST_P(ChipWindowOnEachChip, TheFusesKeepTheirMeaningAndTheRunItsChipsPace) {
  const TChipModel& chip = *GetParam();
  TChipPeer peer;
  ASSERT_TRUE(peer.Start({}, TWireModel::OverPty(), chip));
  TScopedPortMapping mapping(1, peer.SlavePath());
  ChipItems().at(static_cast<qsizetype>(GetParam() - ChipModels))->trigger();
  Ui.ScrollBar1->setValue(2);
  Ui.PWRTCB->click();
  StartRun(WriteFile("three.hex", ThreeWords));
  ASSERT_TRUE(WaitForIdle());
  const auto session = peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ConfigWord, chip.Name == "PIC16C84" ? 0x3FF9 : 0x3FF1);
  EXPECT_EQ(session->ProgramWords.size(), 3u);
  EXPECT_EQ(session->CharactersLost, 0u);
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  EXPECT_TRUE(Ui.Label1->toolTip().contains(QString(" written for a %1; checksum 0x").arg(QString::fromUtf8(chip.Name.data(), 
                                                                                                             static_cast<qsizetype>(chip.Name.size())))))
      << Ui.Label1->toolTip().toStdString();
}

}  // namespace
