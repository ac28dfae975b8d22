// The component against a scripted driver: call order, failures, modem lines, break and ring,
// and the close and report paths a pty cannot provoke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/LastError.h"
#include "serial/TSerial.h"
#include "tests/serial/EventPump.h"
#include "tests/support/ScriptedSerialDriver.h"

namespace {

using namespace std::string_literals;
using TLines = std::vector<std::string>;
using platform::EV_BREAK;
using platform::EV_CTS;
using platform::EV_DSR;
using platform::EV_RING;
using platform::EV_RLSD;
using platform::EV_RXCHAR;
using platform::EV_TXEMPTY;

const TLines OpenCalls = {"Open COM1",   "SetQueueSizes 1024 1024", "SetLineSettings", "SetTimeouts",
                          "SetDtr 1",    "SetRts 1",                "SetEventMask 0x17d"};
const TLines CloseCalls = {"Purge 0x3", "SetDtr 0", "SetRts 0", "SetEventMask 0x0", "Close"};

TLines Join(TLines A, const TLines& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class ScriptedSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    Serial = std::make_unique<TSerial>(Driver, Dialog);
  }
  void TearDown() override {
    Serial.reset();
  }

  // Opens the port and waits until the monitor is inside its wait.
  void Open() {
    Serial->SetActive(true);
    ASSERT_TRUE(Serial->IsActive());
    ASSERT_TRUE(WaitUntil([&] { return Driver->WaitingCount() == 1; }));
  }
  // Records every handler call, in order, with the thread it ran on.
  void RecordEvents() {
    auto note = [this](const std::string& What) {
      Events.push_back(What);
      if (std::this_thread::get_id() != Window) OffWindow = true;
    };
    Serial->OnTxEmpty = [=, this](TSerial* S) { note(S == Serial.get() ? "TxEmpty" : "TxEmpty from a stranger"); };
    Serial->OnBreak = [=](TSerial*) { note("Break"); };
    Serial->OnRing = [=](TSerial*) { note("Ring"); };
    Serial->OnRxData = [=](TSerial*) { note("RxData"); };
    Serial->OnError = [=](TSerial*) { note("Error"); };
    Serial->OnSignalChange = [=](TSerial*, eModemInSignal Signal, bool State) {
      note("Signal " + std::to_string(Signal) + (State ? " on" : " off"));
    };
    Serial->OnMessage = [=](TSerial*, const std::string& Text) { note("Message " + Text); };
  }
  int CountEvents(const std::string& What) const { return static_cast<int>(std::count(Events.begin(), Events.end(), What)); }

  std::shared_ptr<TScriptedSerialDriver> Driver = std::make_shared<TScriptedSerialDriver>();
  std::unique_ptr<TSerial> Serial;
  std::vector<std::string> Dialogs;
  const TErrorDialog Dialog = [this](const std::string& Text) { Dialogs.push_back(Text); };
  TLines Events;
  bool OffWindow = false;
  const std::thread::id Window = std::this_thread::get_id();
};

TEST_F(ScriptedSerial, OpeningAndClosingMakeTheirCallsInOrderAndDriveDtrAndRts) {
  EXPECT_FALSE(Serial->IsActive());
  Serial->SetActive(true);
  EXPECT_EQ(Driver->Calls(), OpenCalls);
  EXPECT_TRUE(Driver->DtrOn());
  EXPECT_TRUE(Driver->RtsOn());
  EXPECT_EQ(Driver->EventMask(), 0x17Du);

  Driver->ClearLog();
  Serial->SetActive(false);
  EXPECT_EQ(Driver->Calls(), CloseCalls);
  EXPECT_FALSE(Driver->DtrOn());
  EXPECT_FALSE(Driver->RtsOn());
  EXPECT_FALSE(Driver->IsOpen());
  EXPECT_FALSE(Serial->IsActive());

  // Re-opening an open port closes it first; the port number names the device.
  Serial->SetPort(3);
  EXPECT_TRUE(Driver->Calls() == CloseCalls);  // closed: setting the port made no call
  Driver->ClearLog();
  Serial->SetActive(true);
  Serial->SetActive(true);
  TLines open3 = OpenCalls;
  open3[0] = "Open COM3";
  EXPECT_EQ(Driver->Calls(), Join(Join(open3, CloseCalls), open3));
}

TEST_F(ScriptedSerial, ClosingAnIdleComponentMakesNoCall) {
  Serial->SetActive(false);
  EXPECT_TRUE(Driver->Log().empty());
  Serial->SetActive(true);
  Serial->SetActive(false);
  Driver->ClearLog();
  Serial->SetActive(false);
  Serial.reset();
  EXPECT_TRUE(Driver->Log().empty());
}

TEST_F(ScriptedSerial, AnInvalidBaudrateShowsTheDialogWhateverNotifyErrorsSaysAndChangesNothing) {
  // Leave an error code behind first: the invalid rate must not touch it.
  Driver->Fail("Open", ENOENT);
  Serial->SetNotifyErrors(neNone);
  Serial->SetActive(true);
  ASSERT_EQ(Serial->GetErrorCode(), ENOENT);
  Serial->SetActive(true);
  Driver->ClearLog();

  for (int32_t rate : {1000, 0, -9600, 9601, 230400}) Serial->SetBaudrate(rate);
  EXPECT_EQ(Dialogs, TLines(5, "Baudrate is not valid"));
  EXPECT_EQ(Serial->GetBaudrate(), 9600);
  EXPECT_EQ(Serial->GetErrorCode(), ENOENT);
  EXPECT_TRUE(Driver->Calls().empty());

  // Assigning the current rate does nothing, not even a re-open; a new one re-opens.
  Serial->SetBaudrate(9600);
  EXPECT_TRUE(Driver->Calls().empty());
  Serial->SetBaudrate(1200);
  EXPECT_EQ(Driver->Calls(), Join(CloseCalls, OpenCalls));
  EXPECT_EQ(Driver->LastLineSettings().BaudRate, 1200u);

  Dialogs.clear();
  Serial->SetActive(false);
  for (int32_t rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000}) {
    Serial->SetBaudrate(rate);
    EXPECT_EQ(Serial->GetBaudrate(), rate);
  }
  EXPECT_TRUE(Dialogs.empty());
}

// Without a dialog of its own, the component's dialog is a line on standard error; one handed in
// later takes its place.
TEST_F(ScriptedSerial, WithoutADialogWhatWouldGoIntoOneGoesToStandardError) {
  TSerial plain(Driver);
  testing::internal::CaptureStderr();
  plain.SetBaudrate(1000);
  plain.SetNotifyErrors(neDialog);
  Driver->Fail("Open", ENOENT);
  plain.SetActive(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Baudrate is not valid\nError: " + platform::ErrorMessage(ENOENT) + "\n");
  plain.SetErrorDialog(Dialog);
  plain.SetBaudrate(1000);
  EXPECT_EQ(Dialogs, TLines{"Baudrate is not valid"});
}

TEST_F(ScriptedSerial, SettersReopenAnOpenPortWhenTheValueChangesAndTheQueueSizesAlways) {
  struct TSetter {
    const char* Name;
    std::function<void(TSerial&)> Same;
    std::function<void(TSerial&)> Changed;
    bool SameReopens;
  };
  const TSetter setters[] = {
      {"Port", [](TSerial& s) { s.SetPort(1); }, [](TSerial& s) { s.SetPort(2); }, false},
      {"Baudrate", [](TSerial& s) { s.SetBaudrate(9600); }, [](TSerial& s) { s.SetBaudrate(4800); }, false},
      {"Parity", [](TSerial& s) { s.SetParity(paNone); }, [](TSerial& s) { s.SetParity(paEven); }, false},
      {"DataBits", [](TSerial& s) { s.SetDataBits(d7bit); }, [](TSerial& s) { s.SetDataBits(d8bit); }, false},
      {"StopBits", [](TSerial& s) { s.SetStopBits(st1bit); }, [](TSerial& s) { s.SetStopBits(st2bit); }, false},
      {"FlowMode", [](TSerial& s) { s.SetFlowMode(fcNone); }, [](TSerial& s) { s.SetFlowMode(fcXON_XOF); }, false},
      {"CheckParity", [](TSerial& s) { s.SetCheckParity(true); }, [](TSerial& s) { s.SetCheckParity(false); }, false},
      {"RxQueueSize", [](TSerial& s) { s.SetRxQueueSize(1024); }, [](TSerial& s) { s.SetRxQueueSize(99); }, true},
      {"TxQueueSize", [](TSerial& s) { s.SetTxQueueSize(1024); }, [](TSerial& s) { s.SetTxQueueSize(99); }, true},
  };
  for (const TSetter& setter : setters) {
    SCOPED_TRACE(setter.Name);
    auto serial = std::make_unique<TSerial>(Driver, Dialog);
    // Closed: stored, no call.
    Driver->ClearLog();
    setter.Same(*serial);
    setter.Changed(*serial);
    EXPECT_TRUE(Driver->Log().empty());
    serial = std::make_unique<TSerial>(Driver, Dialog);
    serial->SetActive(true);
    Driver->ClearLog();
    setter.Same(*serial);
    EXPECT_EQ(!Driver->Calls().empty(), setter.SameReopens);
    Driver->ClearLog();
    setter.Changed(*serial);
    TLines calls = Driver->Calls();
    ASSERT_EQ(calls.size(), CloseCalls.size() + OpenCalls.size());
    EXPECT_TRUE(std::equal(CloseCalls.begin(), CloseCalls.end(), calls.begin()));
    EXPECT_TRUE(serial->IsActive());
  }
}

TEST_F(ScriptedSerial, FillsTheLineSettingsAndTimeoutsFromTheProperties) {
  using L = platform::TLineSettings;
  struct TCase {
    eFlowControl Flow;
    eDataBits Bits;
    eParity Parity;
    eStopBits Stop;
    bool Check;
    uint16_t RxQueue;
    // Expected:
    uint8_t ByteSize, ParityCode, StopCode;
    bool Cts, Dsr, OutX, InX;
    L::ControlMode Dtr, Rts;
    uint32_t WriteConstant;
  };
  // Rows run in order on one component: the write time-out of fcNone keeps what the last flow mode left.
  const TCase cases[] = {
      {fcNone, d7bit, paNone, st1bit, true, 1024, 7, 0, 0, false, false, false, false, L::Disable, L::Disable, 0},
      {fcRTS_CTS, d8bit, PaOdd, st2bit, false, 100, 8, 1, 2, true, false, false, false, L::Disable, L::Handshake, 10000},
      {fcNone, d8bit, paEven, st1bit, true, 3, 8, 2, 0, false, false, false, false, L::Disable, L::Disable, 10000},
      {fcDTR_DSR, d7bit, paMark, st1bit, true, 2, 7, 3, 0, false, true, false, false, L::Handshake, L::Disable, 10000},
      {fcXON_XOF, d7bit, paSpace, st2bit, false, 65535, 7, 4, 2, false, false, true, true, L::Disable, L::Disable, 10000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flow " << c.Flow << " parity " << c.Parity);
    Serial->SetFlowMode(c.Flow);
    Serial->SetDataBits(c.Bits);
    Serial->SetParity(c.Parity);
    Serial->SetStopBits(c.Stop);
    Serial->SetCheckParity(c.Check);
    Serial->SetRxQueueSize(c.RxQueue);
    Serial->SetActive(true);
    const L ls = Driver->LastLineSettings();
    EXPECT_EQ(ls.BaudRate, 9600u);
    EXPECT_TRUE(ls.Binary);
    EXPECT_EQ(ls.ParityCheck, c.Check);
    EXPECT_EQ(ls.ByteSize, c.ByteSize);
    EXPECT_EQ(ls.Parity, c.ParityCode);
    EXPECT_EQ(ls.StopBits, c.StopCode);
    EXPECT_EQ(ls.OutxCtsFlow, c.Cts);
    EXPECT_EQ(ls.OutxDsrFlow, c.Dsr);
    EXPECT_EQ(ls.OutX, c.OutX);
    EXPECT_EQ(ls.InX, c.InX);
    EXPECT_EQ(ls.DtrControl, c.Dtr);
    EXPECT_EQ(ls.RtsControl, c.Rts);
    EXPECT_EQ(ls.XonLim, c.RxQueue / 3);
    EXPECT_EQ(ls.XoffLim, c.RxQueue / 3);
    EXPECT_EQ(ls.XonChar, 0x11);
    EXPECT_EQ(ls.XoffChar, 0x13);
    EXPECT_EQ(ls.ErrorChar, 0x3F);
    EXPECT_FALSE(ls.ErrorReplace);
    EXPECT_FALSE(ls.AbortOnError);
    EXPECT_EQ(ls.EofChar, 0);
    EXPECT_EQ(ls.EvtChar, 0);
    const platform::TTimeouts to = Driver->LastTimeouts();
    EXPECT_EQ(to.ReadIntervalTimeout, platform::MAXDWORD);
    EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(to.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(to.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(to.WriteTotalTimeoutConstant, c.WriteConstant);
    Serial->SetActive(false);
  }
}

TEST_F(ScriptedSerial, ReportsAFailureAsNotifyErrorsSays) {
  struct TCase {
    eNotifyErr Mode;
    TLines Dialogs;
    int Events;
  };
  const TCase cases[] = {
      {neDialog, {platform::ErrorMessage(ENOENT)}, 0},
      {neEvent, {}, 1},
      {neNone, {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    Dialogs.clear();
    Events.clear();
    Serial = std::make_unique<TSerial>(Driver, Dialog);
    RecordEvents();
    Serial->SetNotifyErrors(c.Mode);
    Driver->ClearLog();
    Driver->Fail("Open", ENOENT);
    Serial->SetActive(true);
    EXPECT_EQ(Serial->GetErrorCode(), ENOENT);
    EXPECT_EQ(Dialogs, c.Dialogs);
    EXPECT_EQ(CountEvents("Error"), c.Events);
    EXPECT_FALSE(Serial->IsActive());
    EXPECT_EQ(Driver->Calls(), TLines{"Open COM1"});  // and stays closed: no call on a handle it has not got
    Serial->SetActive(false);
    EXPECT_EQ(Driver->Calls(), TLines{"Open COM1"});
  }
}

TEST_F(ScriptedSerial, EachFailingCallOfTheOpeningIsReportedAndTheOpeningGoesOn) {
  struct TCase {
    const char* Call;
    int Reports;
  };
  const TCase cases[] = {{"SetQueueSizes", 1}, {"SetLineSettings", 1}, {"SetTimeouts", 1},
                         {"SetEventMask", 1},  {"SetDtr", 0},          {"SetRts", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Call);
    Events.clear();
    Serial = std::make_unique<TSerial>(Driver, Dialog);
    RecordEvents();
    Serial->SetNotifyErrors(neEvent);
    Driver->ClearLog();
    Driver->Fail(c.Call, EIO);
    Serial->SetActive(true);
    EXPECT_EQ(CountEvents("Error"), c.Reports);
    EXPECT_EQ(Driver->Calls(), OpenCalls);
    EXPECT_TRUE(Serial->IsActive());
    Serial->SetActive(false);
  }
}

TEST_F(ScriptedSerial, AReportThatClosesThePortEndsTheOpeningThere) {
  for (const char* failing : {"SetQueueSizes", "SetLineSettings", "SetTimeouts", "SetEventMask 0x17d"}) {
    SCOPED_TRACE(failing);
    Serial = std::make_unique<TSerial>(Driver, Dialog);
    Serial->SetNotifyErrors(neEvent);
    Serial->OnError = [](TSerial* S) { S->SetActive(false); };
    Driver->ClearLog();
    Driver->Fail(failing, EIO);
    Serial->SetActive(true);
    TLines calls = Driver->Calls();
    auto failed = std::find_if(calls.begin(), calls.end(), [&](const std::string& l) { return l.rfind(failing, 0) == 0; });
    ASSERT_NE(failed, calls.end());
    EXPECT_EQ(TLines(failed + 1, calls.end()), CloseCalls);
    EXPECT_FALSE(Serial->IsActive());
    EXPECT_FALSE(Driver->IsOpen());
  }
}

TEST_F(ScriptedSerial, FailuresWhileClosingAreReportedOnceThePortIsClosed) {
  Serial->SetNotifyErrors(neEvent);
  bool openDuringReport = true;
  int reports = 0;
  Serial->OnError = [&](TSerial* S) {
    ++reports;
    openDuringReport = Driver->IsOpen();
    S->SetActive(false);  // as the window does; the port is already closed
  };
  Serial->SetActive(true);
  // (Not the release of the wait: a mask of 0 is what ends the monitor's wait, and the driver
  // never fails it.)
  Driver->Fail("Purge", EIO);
  Driver->ClearLog();
  Serial->SetActive(true);  // re-apply: the handler's SetActive(False) ends it after the close
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(openDuringReport);
  EXPECT_EQ(Driver->Calls(), CloseCalls);
  EXPECT_FALSE(Serial->IsActive());
  EXPECT_EQ(Serial->GetErrorCode(), EIO);

  // A handler that opens again finds the port closed, and its opening stands.
  Serial->OnError = [](TSerial* S) { S->SetActive(true); };
  Serial->SetActive(true);
  Driver->Fail("Purge", EIO);
  Serial->SetActive(false);
  EXPECT_TRUE(Serial->IsActive());
  EXPECT_TRUE(Driver->IsOpen());
}

TEST_F(ScriptedSerial, SendStringWritesEveryByteWithItsTimeout) {
  struct TCase {
    std::size_t Length;
    int32_t Baudrate;
    uint32_t Timeout;
  };
  const TCase cases[] = {{28, 1200, 500}, {100, 1200, 1600}, {0, 1200, 500}, {10, 110, 1810}, {10000, 256000, 500}};
  Serial->SetActive(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Length << " at " << c.Baudrate);
    Serial->SetBaudrate(c.Baudrate);
    Serial->SendString(std::string(c.Length, '\x7F'));
    EXPECT_EQ(Driver->LastWriteTimeout(), c.Timeout);
  }
  const std::string frame = "\x00\x7F\x00\x00\x7F"s;
  Driver->ClearLog();
  Serial->SendString(frame);
  EXPECT_EQ(Driver->Calls(), TLines{"Write 5 500"});
  EXPECT_EQ(Driver->Written().substr(Driver->Written().size() - 5), frame);
}

// A USB serial converter: its driver's queue is empty as soon as the converter's buffer has the
// characters, and it reports the transmitter empty at once.
TEST_F(ScriptedSerial, ASendToAConverterLastsItsLineTimeAndTheTransmitterEmptiesAfterIt) {
  using namespace std::chrono_literals;
  using TClock = std::chrono::steady_clock;
  std::vector<TClock::time_point> emptied;
  Serial->OnTxEmpty = [&](TSerial*) { emptied.push_back(TClock::now()); };
  Serial->SetBaudrate(1200);
  Open();
  Driver->OnCall("Write", [this] { Driver->InjectEvents(EV_TXEMPTY); });

  struct TCase {
    const char* What;
    std::size_t Length;
    std::chrono::milliseconds LineTime;  // at 1200 baud 7N1, 7.5 ms a character
  };
  const TCase cases[] = {{"word message", 28, 210ms}, {"configuration entry", 22, 165ms}, {"increment", 6, 45ms}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    emptied.clear();
    const auto started = TClock::now();
    Serial->SendString(std::string(c.Length, '\x7F'));
    const auto returned = TClock::now();
    EXPECT_GE(returned - started, c.LineTime);
    EXPECT_LT(returned - started, 2s);  // only reached when something is broken
    ASSERT_TRUE(PumpUntil([&] { return !emptied.empty(); }));
    EXPECT_GE(emptied.front(), returned);
  }
}

// The wait for the driver's report asks it once for what was sent, from the line time on, and not
// again once it has answered; a report that fails, or does not come within the send's time-out,
// is reported as a failed send is.
TEST_F(ScriptedSerial, TheWaitForTheDriversReportAsksOnceAndReportsFailuresAndTimeOuts) {
  using namespace std::chrono_literals;
  using TClock = std::chrono::steady_clock;
  Serial->SetNotifyErrors(neEvent);
  std::vector<int> reports;
  Serial->OnError = [&](TSerial* S) { reports.push_back(S->GetErrorCode()); };
  Serial->SetBaudrate(1200);
  Open();
  Driver->ReportEmpty(TScriptedSerialDriver::erAtLineIdle, 7500us);

  const auto started = TClock::now();
  Serial->SendString(std::string(28, '\x7F'));
  const auto idle = Serial->WaitIdle();
  ASSERT_TRUE(idle.has_value());
  EXPECT_GE(*idle, started + 210ms);
  EXPECT_EQ(Serial->WaitIdle(), idle) << "answered already: the line time's moment again";
  EXPECT_EQ(Driver->Count("WaitIdle"), 1);

  struct TCase {
    const char* Name;
    std::chrono::milliseconds WireLate;  // the scripted wire behind its line time
    int FailWith;                        // the driver's wait fails so, or 0
    int Reported;
  } const cases[] = {
      {"the driver fails", 0ms, EIO, EIO},
      {"the wire stays busy past the send's time-out (500 ms)", 1000ms, 0, ETIMEDOUT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    reports.clear();
    Driver->ReportEmpty(TScriptedSerialDriver::erAtLineIdle, 7500us, c.WireLate);
    if (c.FailWith) Driver->Fail("WaitIdle", c.FailWith);
    const auto sent = TClock::now();
    Serial->SendString("abc");
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(Serial->WaitIdle().has_value());
    EXPECT_EQ(reports, std::vector<int>{c.Reported});
    EXPECT_LT(TClock::now() - sent, 2s);
    // The failure was the send's: nothing is left to wait for.
    EXPECT_TRUE(Serial->WaitIdle().has_value());
    EXPECT_EQ(reports.size(), 1u);
  }
}

TEST_F(ScriptedSerial, AFailedSendIsReportedAndAHandlerMayCloseThePortInsideIt) {
  Serial->SetNotifyErrors(neEvent);
  int reports = 0;
  Serial->OnError = [&](TSerial* S) {
    ++reports;
    S->SetActive(false);
  };
  Serial->SetActive(true);
  Driver->Fail("Write", ETIMEDOUT);
  Serial->SendString("abc");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Serial->GetErrorCode(), ETIMEDOUT);
  EXPECT_FALSE(Serial->IsActive());
  EXPECT_FALSE(Driver->IsOpen());
  // Sending on a closed port is a failure too, not a silent success.
  Driver->ClearLog();
  Serial->SendString("abc");
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(Serial->GetErrorCode(), EBADF);
  EXPECT_TRUE(Driver->Log().empty());
}

TEST_F(ScriptedSerial, DispatchesEveryPortEventInOrderOnTheWindowThread) {
  RecordEvents();
  Driver->SetModemStatus(platform::MS_CTS_ON | platform::MS_RLSD_ON);
  Open();
  Driver->InjectEvents(EV_RXCHAR | EV_RING | EV_BREAK | EV_TXEMPTY | EV_RLSD | EV_DSR | EV_CTS);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 7; }));
  EXPECT_EQ(Events, (TLines{"Signal 0 on", "Signal 1 off", "Signal 2 on", "TxEmpty", "Break", "Ring", "RxData"}));
  EXPECT_FALSE(OffWindow);

  // Each modem line reports the state read when it changed.
  Events.clear();
  Driver->SetModemStatus(platform::MS_DSR_ON);
  Driver->InjectEvents(EV_CTS | EV_DSR);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }));
  EXPECT_EQ(Events, (TLines{"Signal 0 off", "Signal 1 on"}));

  // A modem status that cannot be read is reported instead of a made-up state.
  Events.clear();
  Serial->SetNotifyErrors(neEvent);
  Driver->Fail("GetModemStatus", EIO);
  Driver->InjectEvents(EV_CTS | EV_RING);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }));
  EXPECT_EQ(Events, (TLines{"Error", "Ring"}));
  EXPECT_EQ(Serial->GetErrorCode(), EIO);
}

TEST_F(ScriptedSerial, ReceivedCharactersStayQueuedUnlessFramedIntoMessages) {
  // rxNormal without a handler, and rxMessage without OnMessage: nothing reads them.
  for (eOpModes mode : {rxNormal, rxMessage}) {
    Serial = std::make_unique<TSerial>(Driver, Dialog);
    Driver->ClearLog();
    Serial->SetRxEventMode(mode);
    Open();
    Driver->InjectRx("abcd");
    ASSERT_TRUE(WaitUntil([&] { return Driver->Count("WaitEvent -> 0x1") == 1; }));
    PumpFor(20);
    EXPECT_EQ(Serial->RxWaiting(), 4);
    Serial->SetActive(false);
    EXPECT_EQ(Serial->RxWaiting(), 0);
  }

  // With OnMessage, a message split over several arrivals is assembled; the framing survives a re-open.
  Serial = std::make_unique<TSerial>(Driver, Dialog);
  Driver->ClearLog();
  RecordEvents();
  Serial->SetRxEventMode(rxMessage);
  Serial->SetMessageAppendCount(1);
  Open();
  Driver->InjectRx("\x41\x02"s);
  ASSERT_TRUE(WaitUntil([&] { return Driver->Count("WaitEvent -> 0x1") == 1 && Driver->WaitingCount() == 1; }));
  Driver->InjectRx("\x00\x42"s);
  ASSERT_TRUE(WaitUntil([&] { return Driver->Count("WaitEvent -> 0x1") == 2 && Driver->WaitingCount() == 1; }));
  Serial->SetActive(false);
  Open();
  Driver->InjectRx("\x03\x03\x44\x02\x45\x03\x46"s);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }));
  EXPECT_EQ(Events, (TLines{"Message \x02\x00\x42\x03\x03"s, "Message \x02\x45\x03\x46"s}));
  EXPECT_EQ(Serial->RxWaiting(), 0);
  EXPECT_FALSE(OffWindow);
}

TEST_F(ScriptedSerial, AnEventArrivingWhileThePortClosesIsNotDispatched) {
  // At the start of the close (the monitor may still see the port active), and with the release of the wait.
  for (const char* call : {"Purge", "SetEventMask 0x0"}) {
    SCOPED_TRACE(call);
    auto driver = std::make_shared<TScriptedSerialDriver>();
    Serial = std::make_unique<TSerial>(driver, Dialog);
    Events.clear();
    RecordEvents();
    Serial->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return driver->WaitingCount() == 1; }));
    TScriptedSerialDriver* d = driver.get();
    driver->OnCall(call, [d] {
      d->InjectEvents(EV_TXEMPTY | EV_RING);
      // The monitor takes the events before the close goes on.
      WaitUntil([d] { return d->Count("WaitEvent -> 0x104") == 1; });
    });
    Serial->SetActive(false);
    PumpFor(50);
    EXPECT_EQ(driver->Count("WaitEvent -> 0x104"), 1);
    EXPECT_TRUE(Events.empty());
  }
}

TEST_F(ScriptedSerial, AFailedWaitIsReportedOnceAndDispatchesNothing) {
  for (eNotifyErr mode : {neEvent, neDialog}) {
    SCOPED_TRACE(mode);
    Serial = std::make_unique<TSerial>(Driver, Dialog);
    Events.clear();
    Dialogs.clear();
    RecordEvents();
    Serial->SetNotifyErrors(mode);
    Open();
    Driver->ClearLog();
    Driver->InjectWaitFailure(EIO, EV_TXEMPTY | EV_RING);  // the failed wait leaves events in its result
    ASSERT_TRUE(PumpUntil([&] { return !Events.empty() || !Dialogs.empty(); }));
    Driver->InjectEvents(EV_TXEMPTY);  // a dead handle: nothing more is waited for
    PumpFor(100);
    EXPECT_EQ(Events, mode == neEvent ? TLines{"Error"} : TLines{});
    EXPECT_EQ(Dialogs, mode == neDialog ? TLines{platform::ErrorMessage(EIO)} : TLines{});
    EXPECT_EQ(Serial->GetErrorCode(), EIO);
    EXPECT_EQ(Driver->Count("WaitEvent failed"), 1);
    EXPECT_EQ(Driver->Count("WaitEvent"), 0);  // no spinning on the dead handle
    EXPECT_FALSE(OffWindow);

    // Closing and opening again brings the monitor back.
    Events.clear();
    Serial->SetActive(false);
    Open();
    Driver->InjectEvents(EV_TXEMPTY);
    ASSERT_TRUE(PumpUntil([&] { return !Events.empty(); }));
    EXPECT_EQ(Events, TLines{"TxEmpty"});
  }
}

TEST_F(ScriptedSerial, AHandlerClosingThePortInsideADeliveryIsNotHeldUp) {
  Serial->SetNotifyErrors(neEvent);
  int64_t closeMs = -1;
  Serial->OnError = [&](TSerial* S) {
    auto start = std::chrono::steady_clock::now();
    S->SetActive(false);  // the window's way: a failure ends the run and closes the port
    closeMs = MillisecondsSince(start);
  };
  Open();
  Driver->InjectWaitFailure(EIO);
  ASSERT_TRUE(PumpUntil([&] { return closeMs >= 0; }));
  EXPECT_LT(closeMs, 100);
  EXPECT_FALSE(Driver->IsOpen());

  // The same from an event handler, and the monitor serves the next opening.
  RecordEvents();
  closeMs = -1;
  Serial->OnTxEmpty = [&](TSerial* S) {
    auto start = std::chrono::steady_clock::now();
    S->SetActive(false);
    closeMs = MillisecondsSince(start);
  };
  Open();
  Driver->InjectEvents(EV_TXEMPTY | EV_RING);
  ASSERT_TRUE(PumpUntil([&] { return closeMs >= 0; }));
  EXPECT_LT(closeMs, 100);
  PumpFor(20);
  EXPECT_TRUE(Events.empty());  // the ring of that pass came after the close
  Open();
  Driver->InjectEvents(EV_RING);
  ASSERT_TRUE(PumpUntil([&] { return !Events.empty(); }));
  EXPECT_EQ(Events, TLines{"Ring"});
}

TEST_F(ScriptedSerial, AClosingWhileADeliveryIsPendingDropsItAndFinishesAtOnce) {
  RecordEvents();
  Open();
  Driver->InjectEvents(EV_TXEMPTY);
  // The monitor now waits for the window thread, which does not take the delivery.
  ASSERT_TRUE(WaitUntil([&] { return Driver->Count("WaitEvent -> 0x4") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  Serial->SetActive(false);
  EXPECT_LT(MillisecondsSince(start), 100);
  PumpFor(50);
  EXPECT_TRUE(Events.empty());

  // Destroying the component with a delivery pending joins its monitor without running it.
  Open();
  Driver->InjectEvents(EV_TXEMPTY);
  ASSERT_TRUE(WaitUntil([&] { return Driver->Count("WaitEvent -> 0x4") == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start = std::chrono::steady_clock::now();
  Serial.reset();
  EXPECT_LT(MillisecondsSince(start), 100);
  PumpFor(20);
  EXPECT_TRUE(Events.empty());
}

}  // namespace
