// The termios driver on a pty that answers as a real port's driver does: a 16550 (TIOCOUTQ
// counting down with the wire, TEMT at its end) and a USB converter without a line status (its
// drain looking every 8 ms). Times are the tool's own clock against the modelled wire's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/Pty.h"
#include "platform/LastError.h"
#include "platform/LineTime.h"
#include "platform/TermiosDriver.h"
#include "tests/support/PortMapping.h"
#include "tests/support/TtyModel.h"

namespace {

using namespace std::chrono_literals;
using platform::ISerialPort;
using TClock = std::chrono::steady_clock;
using tty_model::TDriverModel;

constexpr auto CharacterTime = 7500us;  // 1200 baud 7N1
const std::string WordMessage(28, '\x7F');

double Ms(TClock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

struct TKind {
  const char* Name;
  TDriverModel Model;
  // How late after the wire's end the idle wait may return at most: a fine look, or the drain's step.
  std::chrono::milliseconds Step;
};
const TKind Kinds[] = {{"16550", TDriverModel::Uart(), 1ms}, {"USB converter", TDriverModel::Usb(), 8ms}};
void PrintTo(const TKind& Kind, std::ostream* Out) { *Out << Kind.Name; }

class ModelledPort : public ::testing::TestWithParam<TKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pty.Open());
    ASSERT_TRUE(tty_model::Start(Pty.SlavePath(), GetParam().Model));
    TScopedPortMapping mapping(1, Pty.SlavePath());
    Port = platform::TTermiosDriver().Open("COM1");
    ASSERT_NE(Port, nullptr) << platform::ErrorMessage(platform::GetLastError());
    platform::TLineSettings line;
    line.BaudRate = 1200;
    line.ByteSize = 7;
    ASSERT_TRUE(Port->SetLineSettings(line));
  }
  void TearDown() override {
    tty_model::Hold(false);
    Port.reset();
    tty_model::Stop();
  }
  // When the line time says the message is off the wire.
  TClock::time_point LineIdle(std::size_t Length) const {
    return *Port->LastTaken() + CharacterTime * static_cast<int64_t>(Length);
  }

  TPty Pty;
  std::unique_ptr<ISerialPort> Port;
};

// The write returns once the kernel has the characters; the wait returns once the driver says the
// wire is idle, which is never before its end and, looked at in fine steps (or the drain's own),
// soon after. A wire held up past its line time moves the moment it gives only where the driver
// can tell it finely (TEMT), not through the drain.
TEST_P(ModelledPort, WriteReturnsAtOnceAndTheIdleWaitSoonAfterTheWiresEnd) {
  const TKind& kind = GetParam();
  for (const auto late : {0ms, 15ms}) {
    SCOPED_TRACE(std::string(kind.Name) + ", the wire " + std::to_string(late.count()) + " ms behind its line time");
    std::vector<double> lateMs;
    for (int i = 0; i < 5; ++i) {
      if (late > 0ms) tty_model::Hold(true);
      ASSERT_TRUE(Port->Write(WordMessage.data(), WordMessage.size(), 500));
      const TClock::time_point written = TClock::now();
      if (late > 0ms) {
        std::this_thread::sleep_for(late);
        tty_model::Hold(false);
      }
      const TClock::time_point wireEnd = tty_model::WireIdleAt();
      EXPECT_LT(written, wireEnd - 100ms) << "the write waited for the wire";
      const TClock::time_point notBefore = LineIdle(WordMessage.size());
      TClock::time_point idleBy;
      ASSERT_TRUE(Port->WaitIdle(notBefore, notBefore + 1s, idleBy)) << platform::ErrorMessage(platform::GetLastError());
      const TClock::time_point returned = TClock::now();
      EXPECT_GE(returned, wireEnd);
      lateMs.push_back(Ms(returned - wireEnd));
      EXPECT_GE(idleBy, notBefore);
      EXPECT_LE(idleBy, returned);
      if (late > 0ms && kind.Model.Kind == TDriverModel::Uart16550) {
        EXPECT_GE(idleBy, wireEnd) << "TEMT moves the wire's end";
      } else if (late > 0ms) {
        EXPECT_LT(idleBy, wireEnd) << "the drain's answer is too coarse to move it";
      }
      Pty.ReadMaster(WordMessage.size(), 1000);
    }
    std::sort(lateMs.begin(), lateMs.end());
    std::string all;
    for (double ms : lateMs) all += " " + std::to_string(ms);
    EXPECT_LT(lateMs[lateMs.size() / 2], Ms(kind.Step + 5ms)) << "ms after the wire's end:" << all;
  }
}

// A wire that never goes idle fails the wait with ETIMEDOUT at its deadline; a hang-up while the
// wire is held fails it with EIO, long before its deadline.
TEST_P(ModelledPort, AHangUpMidWaitIsEioAndAWireThatStaysBusyTimesOut) {
  tty_model::Hold(true);
  ASSERT_TRUE(Port->Write(WordMessage.data(), WordMessage.size(), 500));
  TClock::time_point notBefore = LineIdle(WordMessage.size());
  TClock::time_point idleBy;
  const TClock::time_point deadline = TClock::now() + 400ms;
  EXPECT_FALSE(Port->WaitIdle(notBefore, deadline, idleBy));
  EXPECT_EQ(platform::GetLastError(), ETIMEDOUT);
  const TClock::time_point timedOut = TClock::now();
  EXPECT_GE(timedOut, deadline);
  EXPECT_LT(timedOut, deadline + 2s);

  ASSERT_TRUE(Port->Write(WordMessage.data(), WordMessage.size(), 500));
  notBefore = TClock::now();
  auto wait = std::async(std::launch::async, [&] {
    TClock::time_point by;
    const bool ok = Port->WaitIdle(notBefore, notBefore + 20s, by);
    return std::make_pair(ok, platform::GetLastError());
  });
  std::this_thread::sleep_for(100ms);
  const TClock::time_point hungUp = TClock::now();
  Pty.CloseMaster();
  ASSERT_EQ(wait.wait_for(10s), std::future_status::ready) << "the wait went on after the hang-up";
  EXPECT_LT(TClock::now() - hungUp, 5s);
  const auto [ok, error] = wait.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, EIO);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModelledPort, ::testing::ValuesIn(Kinds),
                         [](const auto& Info) { return std::string(Info.param.Model.Kind == TDriverModel::Uart16550 ? "Uart16550" : "UsbConverter"); });

}  // namespace
