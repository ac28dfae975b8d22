// Faults of the port in each phase of a run, on the real window offscreen with Serial1 on a pty
// and the emulated chip on its master side. Each must end the run with "Serial Error" and the
// system's message, leave nothing open or waiting, and leave the window ready for the next run.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>

#include "tests/faults/Descriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/ConsoleGuard.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string EndRecord = ":00000001FF";

enum class eFault {
  HangUp,        // the other side of the port goes away
  StopsTaking,   // the adapter takes no more characters: the pty's buffer is full
  Held,          // another program holds the port
  DevNull,       // the path is a device, but not a terminal
  RegularFile,   // the path is a plain file
  Missing,       // nothing at the path
};

// Opening: the Start click and the two ticks that send nothing. Programming: while the words go
// out. Configuration: the nine messages after the last line.
enum class ePhase { Opening, Programming, Configuration };

struct TFaultCase {
  const char* Name;
  eFault Fault;
  ePhase Phase;
  const char* Reason;                 // in Label1's tool tip, after the device's path
  // And then what the chip holds, as a Stop says it, when the run had begun.
  const char* Short;                  // in the address line
  std::chrono::milliseconds TimeOut;  // the send time-out the fault has to run into, if any
};

void PrintTo(const TFaultCase& Case, std::ostream* Out) { *Out << Case.Name; }

const char* const Unplugged = " has gone (input/output error): was the adapter unplugged?";
const char* const TakesNothing = " takes no more characters (the send timed out)";

// A held port, a path that is no terminal and a missing path only matter when the port is opened:
// once it is open the component works on its own descriptor, which no lock, rename or removal
// taken later can touch. What becomes of a device that disappears mid-run is the hang-up.
const TFaultCase Cases[] = {
    {"HangUpWhileOpening", eFault::HangUp, ePhase::Opening, Unplugged, "adapter unplugged?", 0ms},
    {"HangUpWhileProgramming", eFault::HangUp, ePhase::Programming, Unplugged, "adapter unplugged?", 0ms},
    {"HangUpDuringConfiguration", eFault::HangUp, ePhase::Configuration, Unplugged, "adapter unplugged?", 0ms},
    // Every message of a run is at most 28 characters, so its send waits 500 ms.
    {"StopsTakingWhileOpening", eFault::StopsTaking, ePhase::Opening, TakesNothing, "adapter takes nothing", 500ms},
    {"StopsTakingWhileProgramming", eFault::StopsTaking, ePhase::Programming, TakesNothing, "adapter takes nothing", 500ms},
    {"StopsTakingDuringConfiguration", eFault::StopsTaking, ePhase::Configuration, TakesNothing, "adapter takes nothing", 500ms},
    {"HeldByAnotherProgram", eFault::Held, ePhase::Opening, " is in use by another program", "port in use", 0ms},
    {"DevNullIsNoTerminal", eFault::DevNull, ePhase::Opening, " is not a serial port", "not a serial port", 0ms},
    {"RegularFileIsNoTerminal", eFault::RegularFile, ePhase::Opening, " is not a serial port", "not a serial port", 0ms},
    {"PortDoesNotExist", eFault::Missing, ePhase::Opening, " does not exist", "no such port", 0ms},
};

// Fills the master's input until the port can take nothing more. A pty holds more than its
// nominal 4 KiB (20 to 24 KiB here, varying), it takes small writes after refusing large ones,
// and the kernel keeps moving its flip buffer into the line discipline for a moment after a
// write fails: it is full once a single character still finds no room a little later.
void FillToTheBrim(int Fd) {
  const std::string junk(512, '\x7F');
  std::size_t chunk = junk.size();
  for (;;) {
    const ssize_t n = write(Fd, junk.data(), chunk);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    ASSERT_EQ(errno, EAGAIN);
    if (chunk > 1) {
      chunk = 1;
      continue;
    }
    poll(nullptr, 0, 50);
    if (write(Fd, junk.data(), 1) == 1) continue;
    ASSERT_EQ(errno, EAGAIN);
    return;
  }
}

class PortFaults : public ::testing::TestWithParam<TFaultCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer.Start());
    ASSERT_EQ(stat(Peer.SlavePath().c_str(), &Slave), 0);
    Mapping = std::make_unique<TScopedPortMapping>(1, Peer.SlavePath());
    ASSERT_FALSE(Dir.empty());
    Form = std::make_unique<TForm1>(
        ConsoleGuardedDriver([this](const std::string& Name) { return Form->Ports().Resolve(Name); }),
        QString::fromStdString(Dir + "/velmora.conf"), &Dialogs, QString::fromStdString(Dir + "/ledger.sqlite"));
    Ui = TWindowControls(*Form);
    // The threads of the test and of the idle window; a run may add the port's monitor only, which
    // the component starts at its first opening.
    QCoreApplication::processEvents();
    IdleThreads = faults::Threads();
    QObject::connect(Form.get(), &TForm1::StatusShown, [this](const QString& Text) {
      Statuses << Text;
      if (Text == "Serial Error") SerialErrorAt = TClock::now();
      if (Text == "Set Configuration" && GetParam().Phase == ePhase::Configuration) Inject();
    });
    // Shown just before the word at that address is sent.
    QObject::connect(Form.get(), &TForm1::AddressShown, [this](const QString& Text) {
      if (Text == "2" && GetParam().Phase == ePhase::Programming) Inject();
    });
  }

  void TearDown() override {
    Form.reset();
    for (int fd : {FillFd, HolderFd}) {
      if (fd >= 0) close(fd);
    }
    Peer.Stop();
  }

  std::string WriteFile(const std::string& Name, const std::string& Text) {
    std::string path = Dir + "/" + Name;
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }

  void StartRun(const std::string& Path) {
    Dialogs.HexFile = Path;
    Ui.LoadButt->click();
  }

  // Puts the fault in place, on the window thread between two steps of the run. The tool counts a
  // word as sent once its cycle has run on its own clock; a pty hands the characters to the chip
  // later on a loaded machine, so the fault waits until the chip has taken them too: what the chip
  // holds afterwards is then what the tool sent, however late the pty was.
  void Inject() {
    if (Injected) return;
    Injected = true;
    const std::size_t sent = static_cast<std::size_t>(Form->Session.Progress().WordsWritten());
    EXPECT_TRUE(Peer.WaitUntil([sent](const TChipSession& S) { return S.ProgramWords.size() >= sent; }, 10s))
        << "the chip never took the " << sent << " words sent before the fault";
    switch (GetParam().Fault) {
      case eFault::HangUp:
        Peer.HangUp();
        break;
      case eFault::StopsTaking:
        Peer.StopReading();
        FillToTheBrim(FillFd);
        break;
      default:
        ADD_FAILURE() << "not a fault of a running port";
    }
    FaultAt = TClock::now();
  }

  // Before Start: the faults that are there before the port is opened.
  void Prepare() {
    switch (GetParam().Fault) {
      case eFault::StopsTaking:
        // A second descriptor on the slave writes what the chip does not read; opened before the
        // window's, whose exclusive mode would refuse it.
        FillFd = open(Peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(FillFd, 0);
        break;
      case eFault::Held:
        // The lock the component itself takes, as another program holding the port has it.
        HolderFd = open(Peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(HolderFd, 0);
        ASSERT_EQ(flock(HolderFd, LOCK_EX | LOCK_NB), 0);
        break;
      case eFault::DevNull:
        MapPortTo("/dev/null");
        break;
      case eFault::RegularFile:
        MapPortTo(WriteFile("port", ""));
        break;
      case eFault::Missing:
        MapPortTo(Dir + "/no-such-port");
        break;
      case eFault::HangUp:
        break;
    }
  }

  void MapPortTo(const std::string& Path) {
    Mapping.reset();  // the new mapping must restore the variable to its state before the test
    Mapping = std::make_unique<TScopedPortMapping>(1, Path);
    PortPath = Path;
  }

  // Threads the window has added that are not parked: a monitor left waiting on a port would be
  // in poll. Only the monitor may have been added at all.
  testing::AssertionResult NoThreadLeftWaiting() {
    std::set<pid_t> added;
    auto settled = [&] {
      added.clear();
      for (pid_t t : faults::Threads()) {
        if (!IdleThreads.count(t)) added.insert(t);
      }
      for (pid_t t : added) {
        if (!faults::Parked(t)) return false;
      }
      return true;
    };
    if (!QTest::qWaitFor(settled, 2000)) return testing::AssertionFailure() << "a thread the window started is not parked";
    if (added.size() > 1) return testing::AssertionFailure() << added.size() << " threads added, only the monitor may be";
    return testing::AssertionSuccess();
  }

  TChipPeer Peer;
  struct stat Slave {};
  std::unique_ptr<TScopedPortMapping> Mapping;
  TAnsweringDialogs Dialogs;
  std::unique_ptr<TForm1> Form;
  TWindowControls Ui;
  std::set<pid_t> IdleThreads;
  QStringList Statuses;
  TTempDir Temp{"velmora-faults"};
  const std::string Dir = Temp.Path();
  std::string PortPath;  // where the port is mapped, when not to the pty
  int FillFd = -1;
  int HolderFd = -1;
  bool Injected = false;
  TClock::time_point FaultAt{};
  TClock::time_point SerialErrorAt{};
};

}  // namespace

TEST_P(PortFaults, EndInSerialErrorWithNothingLeftOpenAndTheWindowReady) {
  const TFaultCase& c = GetParam();
  // Eight words in one record, then the end: long enough for a fault at the third word.
  std::vector<unsigned> bytes;
  for (unsigned i = 0; i < 16; ++i) bytes.push_back(i % 2 ? 0x00 : 0x30 + i);
  const std::string hex = WriteFile("eight.hex", DataRecord(0, bytes) + "\n" + EndRecord + "\n");

  Prepare();
  if (c.Phase == ePhase::Opening) FaultAt = TClock::now();
  StartRun(hex);
  if (c.Phase == ePhase::Opening && (c.Fault == eFault::HangUp || c.Fault == eFault::StopsTaking)) {
    ASSERT_TRUE(Form->RunInProgress());  // the port opened; the fault comes in the ticks that follow
    ASSERT_TRUE(Peer.WaitForSessionStart(2s));
    Inject();
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->RunInProgress(); }, 10000));

  EXPECT_EQ(Ui.Label1->text(), "Serial Error");
  const bool begun = c.Fault == eFault::HangUp || c.Fault == eFault::StopsTaking;
  const std::size_t words[] = {0, 2, 8};  // what the chip holds, by phase
  const std::size_t held = words[static_cast<int>(c.Phase)];
  EXPECT_EQ(Ui.Label1->toolTip().toStdString(),
            (PortPath.empty() ? Peer.SlavePath() : PortPath) + c.Reason +
                (begun ? "; stopped after " + std::to_string(held) + " of 8 words; the configuration word was not written"
                       : ""));
  EXPECT_EQ(Statuses.count("Serial Error"), 1) << "reported once";
  EXPECT_EQ(Statuses.contains("Set Configuration"), c.Phase == ePhase::Configuration);
  ASSERT_NE(SerialErrorAt, TClock::time_point{});
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(SerialErrorAt - FaultAt);
  std::cout << "[ measured ] " << c.Name << ": fault to \"Serial Error\" " << latency.count() << " ms" << std::endl;
  RecordProperty("fault_to_serial_error_ms", static_cast<int>(latency.count()));
  EXPECT_GE(latency, 0ms);
  EXPECT_LE(latency, 1000ms + c.TimeOut);

  // Idle, with the file and the port closed.
  EXPECT_FALSE(Form->Session.Timer1.isActive());
  EXPECT_FALSE(Form->Session.Serial1.IsActive());
  EXPECT_EQ(Ui.LoadButt->text(), "Start");
  EXPECT_TRUE(Ui.ComEdit->isEnabled());
  EXPECT_EQ(Ui.Label2->text(), c.Short);
  for (int* fd : {&FillFd, &HolderFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  EXPECT_EQ(faults::DescriptorsOn(hex), 0) << "the HEX file is still open";
  EXPECT_EQ(faults::DescriptorsOn(Slave), 0) << "the port is still open";
  if (c.Fault == eFault::RegularFile) {
    EXPECT_EQ(faults::DescriptorsOn(PortPath), 0) << "the port's file is still open";
  }
  EXPECT_TRUE(NoThreadLeftWaiting());

  // What the chip took before the fault; the configuration word never follows a fault. A chip that
  // stopped reading sees no end of its session: what it took is what it has read. It may have read
  // some filler before its stop took hold; all 0x7F, that programs nothing.
  if (begun) {
    std::optional<TChipSession> session = Peer.CurrentSession();
    if (c.Fault == eFault::HangUp) session = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->ConfigWritten);
    EXPECT_EQ(session->ProgramWords.size(), held);
    if (c.Phase == ePhase::Opening && c.Fault == eFault::HangUp) {
      EXPECT_EQ(session->Characters, 0u);
    }
  }

  // The next run, on a healthy port, goes through.
  TChipPeer healthy;
  ASSERT_TRUE(healthy.Start());
  for (pid_t t : faults::Threads()) IdleThreads.insert(t);  // its reader
  TScopedPortMapping mapping(1, healthy.SlavePath());
  Statuses.clear();
  StartRun(hex);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->RunInProgress(); }, 10000));
  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  EXPECT_TRUE(Ui.Label1->toolTip().startsWith("8 words and configuration word 0x3FFB (_RC_OSC & _WDT_OFF & _PWRTE_OFF & "
                                              "_CP_OFF) written for a PIC16F84; checksum 0x"))
      << Ui.Label1->toolTip().toStdString();
  EXPECT_TRUE(Ui.Label1->toolTip().endsWith(
      ", if the chip was blank; the adapter cannot read the chip back; locations the file does not hold keep their old "
      "values, and a code-protected chip takes none of it; written over the chip's old contents: \"Erase before "
      "writing\" in the context menu makes the chip hold exactly this file"))
      << Ui.Label1->toolTip().toStdString();
  auto session = healthy.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ProgramWords.size(), 8u);
  EXPECT_TRUE(session->ConfigWritten);
  EXPECT_TRUE(session->Faults.empty());
  EXPECT_TRUE(NoThreadLeftWaiting());
}

INSTANTIATE_TEST_SUITE_P(EachFaultInEachPhase, PortFaults, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TFaultCase>& Info) { return std::string(Info.param.Name); });

