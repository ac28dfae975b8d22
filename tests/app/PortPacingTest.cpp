// The chip's pace through the real window, its real port component and timer, on the two kinds of
// port there are: one that says "empty" the moment it takes the characters (a pty, pl2303, ch341)
// and one that says so only when its wire is idle (a 16550, ftdi_sio, cp210x), also a wire that
// runs behind its line time. On each, every command after a Begin Programming starts at least
// 20 ms after the driver says it has left the wire, nothing else waits for the driver, and
// nothing waits much beyond what the chip needs.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "tests/support/AnsweringDialogs.h"
#include "tests/support/DataRecord.h"
#include "tests/support/ScriptedSerialDriver.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowControls.h"

namespace {
using namespace std::chrono_literals;

constexpr auto CharacterTime = 7500us;  // 1200 baud, 7N1

// Records with gaps between them, data EEPROM bytes and ID words: every phase of a run.
std::string SeveralRecords() {
  return DataRecord(0x0000, {0x01, 0x30, 0x8C, 0x00, 0x05, 0x28}) + "\n" + DataRecord(0x000A, {0x11, 0x00}) + "\n" +
         DataRecord(0x0020, {0x22, 0x00, 0x33, 0x00}) + "\n" + DataRecord(0x4200, {0x41, 0x00, 0x42, 0x00}) + "\n" +
         DataRecord(0x4206, {0x43, 0x00}) + "\n" + DataRecord(0x4000, {0x01, 0x00, 0x02, 0x00}) + "\n" +
         DataRecord(0x4006, {0x04, 0x00}) + "\n:00000001FF\n";
}

TEST(PortPacing, EveryCycleIsWholeAndNothingWaitsOnBothKindsOfPort) {
  TTempDir dir("velmora-pacing");
  const std::string path = dir.Path() + "/several.hex";
  std::ofstream(path, std::ios::binary) << SeveralRecords();

  struct TPort {
    const char* Name;
    TScriptedSerialDriver::eEmptyReport How;
    std::chrono::milliseconds WireLate;  // the driver's wire behind the line time, which it reports
  } const ports[] = {
      {"a port that says empty at once", TScriptedSerialDriver::erAtOnce, 0ms},
      {"a port that says empty at wire idle", TScriptedSerialDriver::erAtLineIdle, 0ms},
      // What waits for the driver after a message that needs no wait would show as 30 ms.
      {"a port whose wire runs 30 ms behind", TScriptedSerialDriver::erAtLineIdle, 30ms},
  };
  for (const TPort& port : ports) {
    SCOPED_TRACE(port.Name);
    auto driver = std::make_shared<TScriptedSerialDriver>();
    driver->ReportEmpty(port.How, CharacterTime, port.WireLate);
    TAnsweringDialogs dialogs;
    dialogs.HexFile = path;
    TForm1 form(driver, QString::fromStdString(dir.Path() + "/velmora.conf"), &dialogs,
                QString::fromStdString(dir.Path() + "/ledger.sqlite"));
    // A loop of its own rather than QTest's wait, which sleeps 10 ms between its rounds.
    QEventLoop loop;
    QString last;
    QObject::connect(&form, &TForm1::StatusShown, &loop, [&](const QString& Text) {
      last = Text;
      if (Text != "Programming Location" && Text != "Programming EEPROM" && Text != "Set Configuration") loop.quit();
    });
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    TWindowControls(form).LoadButt->click();
    if (form.RunInProgress()) loop.exec();
    ASSERT_EQ(last, "Programming Complete");

    const auto writes = driver->Writes();
    const auto idleWaits = driver->IdleWaits();
    ASSERT_GT(writes.size(), 30u);
    int cycles = 0;
    std::vector<double> excessMs;
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
      // Every message of 28 characters ends with Begin Programming; the others need no wait, and
      // only a cycle asks the driver whether the wire is idle: its cycle is counted from the answer.
      const bool cycle = writes[i].Length == 28;
      auto idle = writes[i].Began + CharacterTime * static_cast<int64_t>(writes[i].Length);
      if (cycle) {
        ASSERT_LT(static_cast<std::size_t>(cycles), idleWaits.size());
        const auto reported = idleWaits[cycles++].IdleBy;
        if (port.How == TScriptedSerialDriver::erAtLineIdle) {
          EXPECT_GE(reported, idle + port.WireLate);
        }
        idle = std::max(idle, reported);
      }
      const auto gap = writes[i + 1].Began - idle;
      if (cycle) {
        EXPECT_GE(gap, 20ms) << "message " << i + 1 << " came " << std::chrono::duration<double, std::milli>(gap).count()
                             << " ms after a Begin Programming had left the wire";
      }
      excessMs.push_back(std::chrono::duration<double, std::milli>(gap - (cycle ? 20ms : 0ms)).count());
    }
    EXPECT_GT(cycles, 10);
    // The last message, the configuration word, is a cycle too; the close asks nothing more.
    EXPECT_EQ(static_cast<std::size_t>(cycles + 1), idleWaits.size());
    EXPECT_EQ(driver->Count("WaitIdle"), cycles + 1);
    // Beyond what the chip needs, a message waits no more than a timer's latency: the middle one
    // a few milliseconds at most, where a 30 ms tick made it wait 10 to 30.
    std::string all;
    for (double e : excessMs) all += " " + std::to_string(e);
    std::nth_element(excessMs.begin(), excessMs.begin() + static_cast<std::ptrdiff_t>(excessMs.size() / 2), excessMs.end());
    EXPECT_LT(excessMs[excessMs.size() / 2], 8.0) << all;
  }
}

}  // namespace
