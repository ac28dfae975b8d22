// The component over the real tty layer: the system driver on a pseudo-terminal, whose master
// plays the other end of the line.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "emulator/Pty.h"
#include "serial/TSerial.h"
#include "tests/serial/EventPump.h"
#include "tests/support/PortMapping.h"

namespace {

using namespace std::string_literals;

double CpuSeconds(clockid_t Clock) {
  timespec t{};
  clock_gettime(Clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class PtySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pty.Open());
    Mapping = std::make_unique<TScopedPortMapping>(1, Pty.SlavePath());
    Serial = MakeSerial();
  }
  void TearDown() override {
    Serial.reset();
    Mapping.reset();
  }

  // Set up as the window sets up its port.
  std::unique_ptr<TSerial> MakeSerial() {
    auto serial = std::make_unique<TSerial>(platform::SystemSerialDriver(), Dialog);
    serial->SetBaudrate(1200);
    serial->SetRxQueueSize(100);
    serial->SetTxQueueSize(100);
    serial->SetCheckParity(false);
    serial->SetNotifyErrors(neEvent);
    serial->OnError = [this](TSerial* S) { Errors.push_back(S->GetErrorCode()); };
    return serial;
  }
  void WriteMaster(const std::string& Bytes) {
    ASSERT_EQ(write(Pty.Master(), Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }

  TPty Pty;
  std::unique_ptr<TScopedPortMapping> Mapping;
  std::unique_ptr<TSerial> Serial;
  std::vector<int> Errors;
  std::vector<std::string> Dialogs;
  const TErrorDialog Dialog = [this](const std::string& Text) { Dialogs.push_back(Text); };
  const std::thread::id Window = std::this_thread::get_id();
};

TEST_F(PtySerial, StringsWithZeroBytesArriveIntactAndWhole) {
  Serial->SetActive(true);
  ASSERT_TRUE(Serial->IsActive());
  // A word message of the programming run is made of 0x00 and 0x7F only.
  std::string word;
  for (int i = 0; i < 28; ++i) word += (i % 3 == 0) ? '\x00' : '\x7F';
  const std::string controls = "\x00\x11\x13\r\n\x03\x02\x00"s;  // flow and line characters pass untouched
  Serial->SendString(word);
  Serial->SendString(controls);
  EXPECT_EQ(Pty.ReadMaster(word.size() + controls.size(), 2000), word + controls);

  // Every byte value, with 8 data bits.
  Serial->SetDataBits(d8bit);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Serial->SendString(all);
  EXPECT_EQ(Pty.ReadMaster(all.size(), 2000), all);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PtySerial, ReadCharTakesOneCharacterAtATimeAndZeroWhenNoneIsThere) {
  Serial->SetDataBits(d8bit);
  Serial->SetActive(true);
  char c = 'q';
  EXPECT_EQ(Serial->ReadChar(c), 0);
  EXPECT_EQ(c, 'q');
  WriteMaster("x\x00"s);
  ASSERT_TRUE(PumpUntil([&] { return Serial->RxWaiting() == 2; }));
  EXPECT_EQ(Serial->ReadChar(c), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(Serial->ReadChar(c), 1);
  EXPECT_EQ(c, '\x00');
  EXPECT_EQ(Serial->ReadChar(c), 0);
  EXPECT_EQ(Serial->RxWaiting(), 0);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PtySerial, AnnouncesArrivalsInRxNormalOnlyOnceForBytesLeftUnread) {
  std::vector<std::string> got;
  int calls = 0;
  bool offWindow = false;
  Serial->OnRxData = [&](TSerial* S) {
    ++calls;
    offWindow |= std::this_thread::get_id() != Window;
    if (calls > 1) return;  // the second arrival is left unread
    std::string text;
    char c;
    while (S->ReadChar(c) == 1) text += c;
    got.push_back(text);
  };
  Serial->SetActive(true);
  WriteMaster("abc");
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  EXPECT_EQ(got, std::vector<std::string>{"abc"});
  WriteMaster("0123456789");
  ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
  PumpFor(200);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Serial->RxWaiting(), 10);
  EXPECT_FALSE(offWindow);
}

TEST_F(PtySerial, FramesAMessageSplitOverSeveralArrivals) {
  std::vector<std::string> messages;
  Serial->SetDataBits(d8bit);
  Serial->SetRxEventMode(rxMessage);
  Serial->SetMessageAppendCount(1);
  Serial->OnMessage = [&](TSerial*, const std::string& Text) { messages.push_back(Text); };
  Serial->SetActive(true);
  for (const std::string& piece : {"\x41\x02"s, "\x42\x00"s, "\x03"s, "\x02\x44\x45"s}) {
    WriteMaster(piece);
    ASSERT_TRUE(PumpUntil([&] { return Serial->RxWaiting() == 0; }));
    PumpFor(30);  // each piece is its own arrival
  }
  EXPECT_EQ(messages, std::vector<std::string>{"\x02\x42\x00\x03\x02"s});
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PtySerial, TransmitterEmptyArrivesOnTheWindowThreadAfterASend) {
  int calls = 0;
  bool offWindow = false;
  Serial->OnTxEmpty = [&](TSerial*) {
    ++calls;
    offWindow |= std::this_thread::get_id() != Window;
  };
  Serial->SetActive(true);
  PumpFor(50);
  EXPECT_EQ(calls, 0);
  Serial->SendString(std::string(28, '\x7F'));
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  PumpFor(100);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(offWindow);
  EXPECT_EQ(Pty.ReadMaster(28, 1000).size(), 28u);
}

// A pty takes everything at once, like a converter with a large buffer; it cannot hold CS7 either.
// The line time is that of the frame the component applied all the same.
TEST_F(PtySerial, SendsLastTheLineTimeOfTheAppliedFrame) {
  using namespace std::chrono_literals;
  using TClock = std::chrono::steady_clock;
  Serial->SetActive(true);
  ASSERT_TRUE(Serial->IsActive());
  const std::string word(28, '\x7F');
  const auto started = TClock::now();
  auto last = started;
  for (int i = 0; i < 10; ++i) {
    Serial->SendString(word);
    const auto now = TClock::now();
    EXPECT_GE(now - last, 210ms) << "message " << i;
    last = now;
  }
  // Ten messages, one after the other: 2.1 s. Waiting the time-out, or each line time twice,
  // would take 4.2 s or more.
  EXPECT_LT(last - started, 4200ms);
  EXPECT_EQ(Pty.ReadMaster(280, 1000).size(), 280u);

  Serial->SetDataBits(d8bit);
  Serial->SetParity(paEven);
  Serial->SetStopBits(st2bit);
  const auto before = TClock::now();
  Serial->SendString(word);
  EXPECT_GE(TClock::now() - before, 28 * 12 * 1000000000ns / 1200);  // 8E2: 12 bits a character
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PtySerial, OpeningWhatCannotBeOpenedReportsOnceAndStaysClosed) {
  struct TCase {
    const char* Path;
    int Code;
  };
  const TCase cases[] = {{"/dev/velmora-no-such-device", ENOENT}, {"/dev/null", ENOTTY}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    Errors.clear();
    TScopedPortMapping mapping(1, c.Path);
    auto serial = MakeSerial();
    serial->SetActive(true);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], c.Code);
    EXPECT_EQ(serial->GetErrorCode(), c.Code);
    EXPECT_FALSE(serial->IsActive());
    EXPECT_EQ(serial->RxWaiting(), 0);
    serial.reset();
    EXPECT_EQ(Errors.size(), 1u);
  }
}

TEST_F(PtySerial, APortAnotherComponentHoldsReportsBusy) {
  Serial->SetActive(true);
  ASSERT_TRUE(Serial->IsActive());
  auto second = MakeSerial();
  second->SetActive(true);
  EXPECT_EQ(Errors, std::vector<int>{EBUSY});
  EXPECT_FALSE(second->IsActive());
  // The holder is undisturbed, and once it lets go the port can be had.
  Serial->SendString("ok");
  EXPECT_EQ(Pty.ReadMaster(2, 1000), "ok");
  Serial->SetActive(false);
  second->SetActive(true);
  EXPECT_TRUE(second->IsActive());
  EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(PtySerial, TheOtherSideHangingUpIsReportedWithoutHanging) {
  // As the window does: a failure ends the run and closes the port.
  Serial->OnError = [this](TSerial* S) {
    Errors.push_back(S->GetErrorCode());
    S->SetActive(false);
  };
  Serial->SetActive(true);
  Serial->SendString("abc");
  EXPECT_EQ(Pty.ReadMaster(3, 1000), "abc");
  Pty.CloseMaster();
  ASSERT_TRUE(PumpUntil([&] { return !Serial->IsActive(); }));
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors[0], EIO);
  const std::size_t reports = Errors.size();
  PumpFor(200);
  EXPECT_EQ(Errors.size(), reports);
}

TEST_F(PtySerial, AnOwnerThatKeepsAHungUpPortOpenGetsOneReport) {
  Serial->SetActive(true);
  PumpFor(20);
  Pty.CloseMaster();
  ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }));
  PumpFor(300);
  EXPECT_EQ(Errors, std::vector<int>{EIO});
  EXPECT_TRUE(Serial->IsActive());
  auto start = std::chrono::steady_clock::now();
  Serial->SetActive(false);
  EXPECT_LT(MillisecondsSince(start), 1000);
}

TEST_F(PtySerial, TheMonitorDoesNotSpinOnUnreadBytes) {
  int calls = 0;
  Serial->OnRxData = [&](TSerial*) { ++calls; };
  Serial->SetActive(true);
  WriteMaster("0123456789");
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  // The window thread idles in its event loop meanwhile; what the process spends beyond it is the monitor's.
  const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), window = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  PumpFor(1000);
  const double wall = static_cast<double>(MillisecondsSince(start)) / 1000.0;
  const double monitor = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - window);
  EXPECT_LT(monitor / wall, 0.05);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Serial->RxWaiting(), 10);
}

}  // namespace
