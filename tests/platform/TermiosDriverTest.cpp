// The termios driver against real pseudo-terminals: the port is the slave, the test is the peer.
#include "platform/TermiosDriver.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "emulator/Pty.h"
#include "platform/LastError.h"
#include "platform/Termios2.h"
#include "tests/support/PortMapping.h"

namespace {

using namespace std::chrono_literals;
using platform::ISerialPort;
using TClock = std::chrono::steady_clock;

// Gives Times copies of 0 to 255 in order, so zero bytes and high-bit bytes are included. Times 2
// gives 512 bytes, and Times 256 gives 65536.
std::string AllByteValues(int Times) {
  std::string s;
  for (int t = 0; t < Times; ++t)
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
  return s;
}

// A short write fails the test, so no case runs on partly sent data.
void WriteMaster(const TPty& Pty, const std::string& Data) {
  ASSERT_EQ(write(Pty.Master(), Data.data(), Data.size()), static_cast<ssize_t>(Data.size()));
}

// One WaitEvent on its own thread. Whatever the test asserts, the wait is released before the
// thread is joined, so a failing test cannot hang.
class TWait {
 public:
  explicit TWait(ISerialPort& Port) : Port(Port) {
    // std::launch::async forces a real thread, so WaitEvent can block there while the test thread
    // polls Done.
    Result = std::async(std::launch::async, [this] {
      timespec start{}, end{};
      // This clock counts only CPU time used by this thread. A wait that sleeps adds almost
      // nothing, while one that spins for a second adds about 1000 ms.
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      TOutcome o;
      o.Ok = this->Port.WaitEvent(o.Events);
      // Read on the waiting thread straight after the call, so Error belongs to WaitEvent.
      o.Error = platform::GetLastError();
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      // Seconds and nanoseconds are subtracted separately, and a negative nanosecond part is made
      // up by the seconds. For example, 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
      o.CpuMs = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
      return o;
    });
  }
  ~TWait() {
    // A future from std::async blocks in its destructor until the task ends, so a wait still
    // pending is released with mask 0. After Get, valid() is false and nothing is done.
    if (Result.valid() && !Done(0ms)) Port.SetEventMask(0);
  }

  struct TOutcome {
    bool Ok = false;
    uint32_t Events = 0;
    int Error = 0;
    double CpuMs = 0;
  };
  bool Done(std::chrono::milliseconds Within) { return Result.wait_for(Within) == std::future_status::ready; }
  TOutcome Get() { return Result.get(); }

 private:
  ISerialPort& Port;
  std::future<TOutcome> Result;
};

class TermiosDriver : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs without a pty.
  void SetUp() override { ASSERT_TRUE(Pty.Open(KeepSlave())); }
  // Subclasses return true to keep the pty's own slave descriptor open.
  virtual bool KeepSlave() const { return false; }

  std::unique_ptr<ISerialPort> OpenPort() {
    // The port-1 mapping exists only for this call, but the opened port outlives it.
    TScopedPortMapping mapping(1, Pty.SlavePath());
    auto port = Driver.Open("COM1");
    EXPECT_NE(port, nullptr) << platform::ErrorMessage(platform::GetLastError());
    return port;
  }

  // 8N1 at 9600, no flow control, as the component fills it in.
  static platform::TLineSettings Plain() {
    // Only ByteSize is changed; everything else keeps the TLineSettings defaults.
    platform::TLineSettings s;
    s.ByteSize = 8;
    return s;
  }

  TPty Pty;
  platform::TTermiosDriver Driver;
};

TEST_F(TermiosDriver, OpeningFailsWithTheReason) {
  struct TCase {
    const char* Name;
    const char* Path;
    int Error;
  } const cases[] = {
      {"COM1", "/nonexistent/tty", ENOENT},
      {"COM1", "/dev/null", ENOTTY},
      {"COM10", nullptr, ENOENT},
      {"LPT1", nullptr, ENOENT},
  };
  for (const auto& c : cases) {
    // Cases without a Path run with no mapping at all, and each iteration's mapping ends with it.
    std::optional<TScopedPortMapping> mapping;
    if (c.Path) mapping.emplace(1, c.Path);
    // Clearing first means an error left from an earlier case cannot pass the check.
    platform::SetLastError(0);
    EXPECT_EQ(Driver.Open(c.Name), nullptr) << c.Name << " " << (c.Path ? c.Path : "");
    EXPECT_EQ(platform::GetLastError(), c.Error) << c.Name << " " << (c.Path ? c.Path : "");
  }
}

TEST_F(TermiosDriver, SecondOpenerGetsEbusyUntilTheFirstCloses) {
  auto first = OpenPort();
  ASSERT_NE(first, nullptr);
  {
    // A separate mapping is needed because OpenPort's ended on return. After first.reset() the
    // slave is free again.
    TScopedPortMapping mapping(1, Pty.SlavePath());
    EXPECT_EQ(Driver.Open("COM1"), nullptr);
    EXPECT_EQ(platform::GetLastError(), EBUSY);
  }
  first.reset();
  EXPECT_NE(OpenPort(), nullptr);
}

TEST_F(TermiosDriver, BytesWithZerosArriveIntactAndWhole) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetLineSettings(Plain()));

  char buffer[1024];
  // Nothing has been written yet, so Read returns 0 instead of blocking.
  EXPECT_EQ(port->Read(buffer, sizeof buffer), 0) << "nothing is there: returns at once";

  const std::string out = AllByteValues(2);
  ASSERT_TRUE(port->Write(out.data(), out.size(), 1000));
  EXPECT_EQ(Pty.ReadMaster(out.size(), 2000), out);

  const std::string in = AllByteValues(1);
  WriteMaster(Pty, in);
  std::string got;
  // Read may return fewer bytes than asked, or 0, so pieces are gathered until all 256 arrive or 2
  // s pass. The loop sleeps 5 ms only after an empty read.
  for (auto deadline = TClock::now() + 2s; got.size() < in.size() && TClock::now() < deadline;) {
    const long n = port->Read(buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(got, in);
}

TEST_F(TermiosDriver, MaskZeroReleasesTheWaitAtOnce) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetEventMask(platform::EV_RXCHAR | platform::EV_TXEMPTY | platform::EV_CTS));
  TWait wait(*port);
  EXPECT_FALSE(wait.Done(100ms)) << "nothing happened, yet the wait returned";
  const auto released = TClock::now();
  // The time is taken before SetEventMask, so the 200 ms bound covers both the call and the wait's
  // return.
  ASSERT_TRUE(port->SetEventMask(0));
  ASSERT_TRUE(wait.Done(1s));
  EXPECT_LT(TClock::now() - released, 200ms);
  const auto o = wait.Get();
  EXPECT_TRUE(o.Ok);
  // A wait released by mask 0 succeeds and reports no events.
  EXPECT_EQ(o.Events, 0u);
}

TEST_F(TermiosDriver, TxEmptyFiresOnceAfterAWriteAndOnlyWhenInTheMask) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetEventMask(platform::EV_RXCHAR | platform::EV_TXEMPTY));
  // The write comes before any wait exists, yet the first wait must still report EV_TXEMPTY, and
  // only that.
  ASSERT_TRUE(port->Write("abc", 3, 500));
  {
    TWait wait(*port);
    ASSERT_TRUE(wait.Done(1s));
    const auto o = wait.Get();
    EXPECT_TRUE(o.Ok);
    EXPECT_EQ(o.Events, platform::EV_TXEMPTY);
  }
  {
    TWait again(*port);
    // Leaving this block runs ~TWait, which sets the mask to 0 to end the wait, so the mask has to
    // be set again below.
    EXPECT_FALSE(again.Done(200ms)) << "transmitter empty reported twice for one write";
  }
  ASSERT_TRUE(port->SetEventMask(platform::EV_RXCHAR));
  ASSERT_TRUE(port->Write("abc", 3, 500));
  TWait masked(*port);
  // With EV_TXEMPTY out of the mask, the second write must not end the wait.
  EXPECT_FALSE(masked.Done(200ms)) << "an event outside the mask was reported";
  // Both writes, 3 + 3 bytes, reach the master in order.
  EXPECT_EQ(Pty.ReadMaster(6, 1000), "abcabc");
}

TEST_F(TermiosDriver, RxCharFiresOnArrivalsNotForBytesLeftUnread) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetEventMask(0x17D));
  // The ten bytes arrive before any wait starts, and the first wait must still report them.
  WriteMaster(Pty, "0123456789");
  {
    TWait wait(*port);
    ASSERT_TRUE(wait.Done(1s));
    const auto o = wait.Get();
    EXPECT_TRUE(o.Ok);
    EXPECT_EQ(o.Events, platform::EV_RXCHAR);
  }
  // Ten unread bytes wait in the queue: the wait must sleep, not spin, and wake for the next one.
  TWait wait(*port);
  EXPECT_FALSE(wait.Done(1000ms)) << "unread bytes reported again";
  WriteMaster(Pty, "A");
  ASSERT_TRUE(wait.Done(1s));
  const auto o = wait.Get();
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Events, platform::EV_RXCHAR);
  // 50 ms over about one second of waiting is the 5 % named in the message; a wait that polled in
  // a loop would exceed it.
  EXPECT_LT(o.CpuMs, 50.0) << "the wait thread used more than 5 % of a core";

  // Starting at 1 proves that ClearError wrote the 0.
  uint32_t errors = 1;
  platform::TComStat stat;
  ASSERT_TRUE(port->ClearError(errors, stat));
  EXPECT_EQ(errors, 0u);
  // 10 + 1 bytes are still queued, because waiting consumes none of them.
  EXPECT_EQ(stat.InQue, 11u);
  EXPECT_EQ(stat.OutQue, 0u);
  char buffer[32];
  EXPECT_EQ(port->Read(buffer, sizeof buffer), 11);
}

TEST_F(TermiosDriver, HangUpFailsTheWaitAndLaterWrites) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetEventMask(0x17D));
  TWait wait(*port);
  EXPECT_FALSE(wait.Done(50ms));
  // Closing the master is a hang-up as seen from the slave.
  Pty.CloseMaster();
  ASSERT_TRUE(wait.Done(2s)) << "the wait did not notice the hang-up";
  const auto o = wait.Get();
  EXPECT_FALSE(o.Ok);
  EXPECT_EQ(o.Error, EIO);

  uint32_t events = 0;
  // After the hang-up, the wait, Write and Read each fail with EIO at once.
  EXPECT_FALSE(port->WaitEvent(events)) << "a later wait must fail at once too";
  EXPECT_FALSE(port->Write("x", 1, 500));
  EXPECT_EQ(platform::GetLastError(), EIO);
  char c;
  EXPECT_EQ(port->Read(&c, 1), -1) << int(c);
  EXPECT_EQ(platform::GetLastError(), EIO);
}

TEST_F(TermiosDriver, WriteToAPeerThatStopsReadingTimesOutAndDiscards) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetLineSettings(Plain()));
  // 256 copies of 256 bytes.
  const std::string big = AllByteValues(256);  // 64 KiB, far more than the pty holds
  const auto start = TClock::now();
  EXPECT_FALSE(port->Write(big.data(), big.size(), 300));
  const auto took = TClock::now() - start;
  EXPECT_EQ(platform::GetLastError(), ETIMEDOUT);
  // 290 ms leaves 10 ms of slack below the 300 ms timeout; 2 s bounds a write that never gives up.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);

  // What got through is a prefix; the rest is gone, not sent later.
  const std::string through = Pty.ReadMaster(big.size(), 300);
  EXPECT_LT(through.size(), big.size());
  // What reached the master must be a strict prefix of big.
  EXPECT_EQ(through, big.substr(0, through.size()));
  ASSERT_TRUE(port->Write("ok", 2, 500));
  // Three bytes are asked for but exactly "ok" must come, so nothing discarded from big follows
  // it.
  EXPECT_EQ(Pty.ReadMaster(3, 300), "ok");
}

// The pty's own slave descriptor stays open to read back what the port set.
class TermiosDriverSettings : public TermiosDriver {
  bool KeepSlave() const override { return true; }
};

TEST_F(TermiosDriverSettings, EveryRateIsReallySetAndSevenBitsReapply) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  // The list includes rates such as 14400 and 256000, which MakeTermios sends as BOTHER. The slave
  // must report the exact number back as both speeds.
  for (uint32_t rate : {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u, 56000u, 57600u,
                        115200u, 128000u, 256000u}) {
    auto settings = Plain();
    settings.BaudRate = rate;
    ASSERT_TRUE(port->SetLineSettings(settings)) << rate << ": " << platform::ErrorMessage(platform::GetLastError());
    platform::TTermios2 io;
    ASSERT_TRUE(platform::GetTermios2(Pty.Slave(), io));
    EXPECT_EQ(io.c_ospeed, rate);
    EXPECT_EQ(io.c_ispeed, rate);
  }
  // The programmer's 1200 7N1, applied at every opening: a pty cannot hold 7 bits.
  platform::TLineSettings seven;
  seven.BaudRate = 1200;
  seven.ByteSize = 7;
  // The second pass applies 7 bits again to a port that already has them, and both passes must
  // succeed even though a pty keeps its own byte size.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(port->SetLineSettings(seven)) << "pass " << i << ": "
                                              << platform::ErrorMessage(platform::GetLastError());
  // Nothing a pty has: the calls fail, and nothing else breaks.
  uint32_t status = 0;
  // A pty has no modem lines, so these calls fail; Purge must still succeed.
  EXPECT_FALSE(port->GetModemStatus(status));
  EXPECT_FALSE(port->SetDtr(true));
  EXPECT_TRUE(port->Purge(platform::PURGE_TXABORT | platform::PURGE_RXABORT | platform::PURGE_TXCLEAR |
                          platform::PURGE_RXCLEAR));
}

}  // namespace
