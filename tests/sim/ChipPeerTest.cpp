#include "emulator/ChipPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/ChipHex.h"
#include "tests/sim/SimProgrammer.h"

using namespace sim_test;
using namespace std::chrono_literals;

namespace {

constexpr auto Patience = 10s;  // only reached when something is broken

const std::string Inc = Command(0x06);

int OpenSlave(const TChipPeer& Peer) {
  return open(Peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Writes all of Data to a non-blocking slave, waiting for room when the buffer is full.
bool WriteAll(int Fd, const std::string& Data) {
  std::size_t done = 0;
  while (done < Data.size()) {
    ssize_t n = write(Fd, Data.data() + done, Data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{Fd, POLLOUT, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Opens the slave, writes Data, closes it at once and returns the session the peer saw.
std::optional<TChipSession> SendAndClose(TChipPeer& Peer, const std::string& Data) {
  int fd = OpenSlave(Peer);
  if (fd < 0) return std::nullopt;
  bool written = WriteAll(fd, Data);
  close(fd);
  if (!written) return std::nullopt;
  return Peer.WaitForSessionEnd(Patience);
}

// Sessions and what they hold, apart from the line's time: the whole stream is written and the
// slave closed at once, so these run on an instant line.
TEST(ChipPeer, OneSessionPerOpenHoldsExactlyTheWordsSent) {
  std::vector<TChipSession> handed;
  std::mutex handedLock;
  TChipPeer peer;
  ASSERT_TRUE(peer.Start(
      [&](const TChipSession& s) {
        std::lock_guard<std::mutex> g(handedLock);
        handed.push_back(s);
      },
      TWireModel::Instant()));
  ASSERT_FALSE(peer.SlavePath().empty());

  THexImage image = ReadHexImage(ReadFile(VELMORA_EXAMPLES_DIR "/blink.hex"));
  ASSERT_FALSE(image.Program.empty());
  ASSERT_TRUE(image.Config);
  std::string stream = ProgramMessages(image);

  auto first = SendAndClose(peer, stream);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Faults.empty());
  EXPECT_EQ(first->Characters, stream.size());
  EXPECT_EQ(first->ProgramWords, image.Program);
  EXPECT_TRUE(first->ConfigWritten);
  EXPECT_EQ(first->ConfigWord, *image.Config);

  // The next open is a new session from address 0; the chip keeps what it has.
  auto second = SendAndClose(peer, Inc + Command(0x02) + Frame(0x0AB) + Command(0x08));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{1, 0x0AB}}));
  EXPECT_FALSE(second->ConfigWritten);
  EXPECT_EQ(peer.Memory().Program[0], image.Program[0]);
  EXPECT_EQ(peer.Memory().Program[1], 0x0AB);
  EXPECT_EQ(peer.SessionsEnded(), 2u);
  std::lock_guard<std::mutex> g(handedLock);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].ProgramWords, image.Program);
}

TEST(ChipPeer, AnOpenWithoutCharactersIsAnEmptySession) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(peer.WaitForSessionStart(Patience));
  EXPECT_TRUE(peer.InSession());
  close(fd);
  auto s = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Characters, 0u);
  EXPECT_TRUE(s->Faults.empty());
  EXPECT_FALSE(peer.InSession());
}

TEST(ChipPeer, StoppedReadingFillsThePtyUntilWritesFailThenDeliversAll) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.StopReading();
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  std::size_t written = 0;
  for (;;) {
    ssize_t n = write(fd, Inc.data(), Inc.size());
    if (n < 0) {
      EXPECT_EQ(errno, EAGAIN);
      break;
    }
    written += static_cast<std::size_t>(n);
    ASSERT_LT(written, 1u << 20) << "the pty never filled";
  }
  EXPECT_EQ(peer.CurrentSession().Characters, 0u);
  peer.ResumeReading();
  close(fd);
  auto s = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Characters, written);
}

// The limit counts characters read, and the transcript is checked the moment they are: an instant line.
TEST(ChipPeer, StopsReadingAtALimitAndGoesOnWhenResumed) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start({}, TWireModel::Instant()));
  peer.StopReadingAfter(28);
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, Command(0x02) + Frame(0x123) + Command(0x08) + Inc));
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& s) { return s.Characters == 28; }, Patience));
  EXPECT_EQ(peer.CurrentSession().Transcript(), (std::vector<std::string>{"Load Data 0x0123", "Begin Programming"}));
  peer.ResumeReading();
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& s) { return s.Messages.size() == 3; }, Patience));
  close(fd);
  auto s = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Characters, 34u);
}

TEST(ChipPeer, HangingUpEndsTheSessionAndTheSlaveSeesIt) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.HangUpAfter(6);
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, Inc + Inc));
  auto s = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Characters, 6u);
  EXPECT_TRUE(peer.HungUp());
  pollfd p{fd, POLLOUT, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_EQ(write(fd, Inc.data(), Inc.size()), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
}

// A tool that closes the port and opens it again at once (the next chip of a batch) begins a new
// session even when the reader sees neither the close nor the open in time: here it is held still
// across both. With fresh chips the second session finds a blank chip.
TEST(ChipPeer, ASlaveClosedAndOpenedAgainBeforeThePeerLooksIsTwoSessions) {
  TChipPeer peer;
  peer.FreshChipEachSession();
  ASSERT_TRUE(peer.Start({}, TWireModel::Instant()));
  const std::string first = Command(0x02) + Frame(0x0123) + Command(0x08);
  const std::string second = Inc + Command(0x02) + Frame(0x0456) + Command(0x08);
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, first));
  ASSERT_TRUE(peer.WaitUntil([&](const TChipSession& s) { return s.Characters == first.size(); }, Patience));
  peer.StopReading();
  close(fd);
  fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, second));
  peer.ResumeReading();
  ASSERT_TRUE(peer.WaitUntil([&](const TChipSession& s) { return s.Characters == second.size(); }, Patience));
  close(fd);

  auto one = peer.WaitForSessionEnd(Patience);
  auto two = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->Characters, first.size());
  EXPECT_EQ(one->ChipNumber, 1u);
  EXPECT_EQ(two->ChipNumber, 2u);
  // All the second chip holds: word 1.
  EXPECT_EQ(ChipMemoryHex(two->MemoryAtEnd), ":020002005604A2\n:00000001FF\n");
  for (const auto& f : two->Faults) ADD_FAILURE() << f.Describe();
}

// Both end the session the moment the characters are read, which on the line would lose them: an
// instant line. The line's losses are the tests below.
TEST(ChipPeer, HangUpOnRequestAndStopEndTheSessionInProgress) {
  {
    TChipPeer peer;
    ASSERT_TRUE(peer.Start({}, TWireModel::Instant()));
    int fd = OpenSlave(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Inc));
    ASSERT_TRUE(peer.WaitUntil([](const TChipSession& s) { return s.Characters == 6; }, Patience));
    peer.HangUp();
    EXPECT_TRUE(peer.HungUp());
    auto s = peer.WaitForSessionEnd(Patience);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Count(ccIncrementAddress), 1u);
    EXPECT_EQ(write(fd, Inc.data(), Inc.size()), -1);
    close(fd);
  }
  {
    // Stop reads what was sent, reports the half message as a fault and releases waiters.
    TChipPeer peer;
    ASSERT_TRUE(peer.Start({}, TWireModel::Instant()));
    int fd = OpenSlave(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Inc + Inc.substr(0, 3)));
    peer.Stop();
    auto s = peer.WaitForSessionEnd(Patience);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Characters, 9u);
    ASSERT_EQ(s->Faults.size(), 1u);
    EXPECT_EQ(s->Faults[0].Kind, cfIncomplete);
    EXPECT_FALSE(peer.WaitForSessionEnd());
    close(fd);
  }
}

// On the 1200 baud line (the default): the chip acts as the line carries the characters, with no
// more writes or a close to prompt it, and the slave's close is the adapter losing power.
TEST(ChipPeer, TheLineRunsOnTimeByItself) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, Command(0x02) + Frame(0x0AB) + Command(0x08)));
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& s) { return s.ProgramWords.size() == 1; }, Patience));
  TChipSession s = peer.CurrentSession();
  ASSERT_EQ(s.Messages.size(), 2u);
  EXPECT_EQ(s.Messages[1].Completed - s.Messages[0].Started, 28 * 7500us);
  // Not before its 28 characters and the cycle could have run (both times are of steady_clock).
  EXPECT_GE(TChipClock::now(), s.Messages[0].Started + 28 * 7500us + DefaultChip().ProgrammingCycle);
  close(fd);
  auto ended = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->Faults.empty());
}

TEST(ChipPeer, ASlaveClosedAtOnceLosesWhatIsStillOnTheLine) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  // 148 characters, 1.1 s on the line: the peer would have to stall that long between reading
  // them and seeing the close for all of them to arrive.
  const std::string stream = Repeat(Inc, 20) + Command(0x02) + Frame(0x0AB) + Command(0x08);
  auto s = SendAndClose(peer, stream);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Characters, stream.size());
  EXPECT_GT(s->CharactersLost, 0u);
  EXPECT_TRUE(s->ProgramWords.empty());
  ASSERT_FALSE(s->Faults.empty());
  EXPECT_EQ(s->Faults.back().Kind, cfLostAtClose) << s->Faults.back().Describe();
  EXPECT_EQ(s->Faults.back().Value, s->CharactersLost);
}

TEST(ChipPeer, ASlaveThatWaitsForTheLineAndTheCycleBeforeClosingLosesNothing) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string word = Command(0x02) + Frame(0x0AB) + Command(0x08);
  int fd = OpenSlave(peer);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, word));
  // Counted from when the peer has read them, so however late it reads, the wait covers its line.
  ASSERT_TRUE(peer.WaitUntil([&](const TChipSession& s) { return s.Characters == word.size(); }, Patience));
  std::this_thread::sleep_for(28 * 7500us + DefaultChip().ProgrammingCycle);
  close(fd);
  auto s = peer.WaitForSessionEnd(Patience);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->CharactersLost, 0u);
  for (const auto& f : s->Faults) ADD_FAILURE() << f.Describe();
  EXPECT_EQ(s->ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x0AB}}));
}

}  // namespace
