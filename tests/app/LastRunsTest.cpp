// What each run leaves on a port device, kept in the settings file beside the window's settings:
// the runs themselves on a clock of the test's own.
#include "app/LastRuns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/Settings.h"
#include "tests/support/RunHarness.h"
#include "tests/support/TempDir.h"

void PrintTo(const TLastRun& Run, std::ostream* Out) {
  *Out << (Run.CodeProtection ? "protected" : "not protected") << (Run.Erased ? ", erased, " : ", ")
       << Run.When.toString(Qt::ISODate).toStdString();
}

namespace {

const std::string TwoWords = ":0400000001308C003F\n:00000001FF\n";
const QDateTime LongAgo(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

// A settings file and a HEX file of two words in a directory of the test's own.
class LastRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    std::ofstream(Hex) << TwoWords;
  }
  TTempDir Dir{"velmora-last-runs"};
  const QString File = QString::fromStdString(Dir.Path() + "/velmora.conf");
  const std::string Hex = Dir.Path() + "/two.hex";
};

// The configuration word and the erase decide protection; a run that got to neither changes
// nothing of what was known, and the run before it stays remembered.
TEST_F(LastRuns, EachRunLeavesWhatItWroteOfProtectionOnItsDeviceAlone) {
  const std::string device = "/dev/ttyUSB0", other = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const TLastRun before{true, false, LongAgo};
  const TLastRun elsewhere{false, true, before.When};

  enum class eStop { None, AtSend4, AtPowerOff };
  const struct {
    const char* Name;
    bool EraseOnly, EraseFirst, CP;
    eStop Stop;
    std::optional<std::pair<bool, bool>> Left;  // code protection, erased; nullopt: as before
  } cases[] = {
      {"a file without protection", false, false, false, eStop::None, std::pair{false, false}},
      {"a file with protection", false, false, true, eStop::None, std::pair{true, false}},
      {"an erase alone", true, false, false, eStop::None, std::pair{false, true}},
      {"an erase, then a file with protection", false, true, true, eStop::None, std::pair{true, true}},
      {"stopped before the configuration word", false, false, false, eStop::AtSend4, std::nullopt},
      {"stopped inside the erase", false, true, false, eStop::AtSend4, std::nullopt},
      {"stopped once the erase has run", false, true, true, eStop::AtPowerOff, std::pair{false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLastRuns runs(File);
    runs.Remember(device, before);
    runs.Remember(other, elsewhere);

    auto h = std::make_unique<TRunHarness>();
    h->FuseSettings.CP = c.CP;
    auto stop = [](TRunHarness& H) { H.At(H.NowUs, [](TRunHarness& R) { R.Run.Stop(); }); };
    if (c.Stop == eStop::AtSend4) {
      h->OnSend = [stop](TRunHarness& H, const std::string&) {
        if (H.Messages.size() == 4) stop(H);
      };
    } else if (c.Stop == eStop::AtPowerOff) {
      h->OnPower = [stop](TRunHarness& H, bool On) {
        if (!On) stop(H);
      };
    }
    if (c.EraseOnly) {
      h->Run.PrepareErase(DefaultChip());
    } else {
      ASSERT_TRUE(h->Open(Hex, c.EraseFirst));
    }
    h->PortOpen = true;
    h->Run.Begin();
    ASSERT_TRUE(h->RunToEnd());
    const QDateTime ended = QDateTime::currentDateTimeUtc();
    runs.Remember(device, h->Run);

    const std::optional<TLastRun> found = TLastRuns(File).Find(device);
    ASSERT_TRUE(found);
    if (c.Left) {
      EXPECT_EQ(found->CodeProtection, c.Left->first);
      EXPECT_EQ(found->Erased, c.Left->second);
      EXPECT_LE(std::abs(found->When.secsTo(ended)), 1) << found->When.toString(Qt::ISODate).toStdString();
    } else {
      EXPECT_EQ(*found, before);
    }
    EXPECT_EQ(TLastRuns(File).Find(other), elsewhere);
  }
  EXPECT_FALSE(TLastRuns(File).Find("/dev/ttyACM0"));
}

// A run whose port never opened wrote nothing: what the run before it sent is not taken for its own.
TEST_F(LastRuns, ARunThatNeverBeganLeavesWhatWasKnown) {
  TRunHarness h;
  h.FuseSettings.CP = true;
  ASSERT_TRUE(h.Start(Hex));
  ASSERT_TRUE(h.RunToEnd());
  // Known since, from elsewhere: the chip was erased.
  const TLastRun known{false, true, LongAgo};
  TLastRuns runs(File);
  runs.Remember("/dev/ttyUSB0", known);
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "an erase" : "a file");
    if (erase) {
      h.Run.PrepareErase(DefaultChip());
    } else {
      ASSERT_TRUE(h.Open(Hex));
    }
    h.Run.SerialFailed("No such file or directory");
    runs.Remember("/dev/ttyUSB0", h.Run);
    EXPECT_EQ(runs.Find("/dev/ttyUSB0"), known);
  }
}

// Both kinds of entry share one file: the window's settings neither drop the last runs nor take
// them for values out of place, and the last runs leave the window's settings as they were.
TEST_F(LastRuns, TheWindowsSettingsAndTheLastRunsShareTheFile) {
  const TLastRun run{true, false, LongAgo};
  TRemembered values;
  values.Port = 3;
  values.ChosenDevices[3] = "/dev/ttyUSB0";
  {
    TSettings settings(File);
    settings.Save(values);
    TLastRuns(File).Remember("/dev/ttyUSB0", run);
    values.Oscillator = 2;
    settings.Save(values);  // a window open while the command line ran
  }
  ::testing::internal::CaptureStderr();
  TSettings again(File);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(again.Values(), values);
  EXPECT_EQ(TLastRuns(File).Find("/dev/ttyUSB0"), run);
}

}  // namespace
