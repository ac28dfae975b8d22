#pragma once
// The one owner of a programming session, for the window and the command line alike: the serial
// port Serial1 set up as the adapter takes it, the timer Timer1 that wakes the run when its next
// message is due, and the run, which plays a plan it is handed. The session tells what happens
// through its signals, to any number of observers (the window, the command line's progress, the
// ledger's recorder); the fuses at the configuration step are the one thing it asks.
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/PortNames.h"
#include "platform/SerialDriver.h"
#include "programming/HexCheck.h"
#include "programming/ProgrammingRun.h"
#include "serial/TSerial.h"

class TProgrammerSession : public QObject, private IRunPort, private IRunEvents {
  Q_OBJECT

 public:
  // Device, when given, is the device the driver opens whatever the port number says (the
  // command line's --port /dev/...); otherwise COM<Port> is looked up with Resolve (the face's port
  // map).
  explicit TProgrammerSession(std::shared_ptr<platform::ISerialDriver> Driver, std::string Device = {},
                              platform::TResolvePort Resolve = platform::ResolveFromEnvironment);
  ~TProgrammerSession() override;

  // How long one character takes on the adapter's line: 7.5 ms.
  static std::chrono::nanoseconds CharacterTime();
  // "a run of about 12.3 s", from the plan's estimate.
  static std::string RunLength(const TRunPlan& Plan);
  // What a run with an erase first writes of the file, and how long it takes: "the erase, then 24
  // program words (1000 blank ones passed over) and 5 data EEPROM bytes, a run of about 12.3 s".
  static std::string EraseFirstSummary(const THexCheck& Check);

  // Opens the port and plays Plan (a checked file's, shared, for its chip) with the configuration
  // word Fuses make, erasing the chip first when asked. False when the port did not open ("Serial
  // Error" told), or, opening nothing, when a signal has told the program to end.
  bool Start(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst = false);
  // An erase alone.
  bool StartErase(const TChipModel& Chip);
  // Start in two steps, for sessions that begin together once every port has opened: Open
  // prepares the run and opens the port (false as Start), then Begin plays the plan, or Cancel
  // closes the port again with nothing sent and nothing told.
  bool Open(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst = false);
  void Begin();
  void Cancel();
  void Stop() { Run.Stop(); }
  // Ends a run as when the program is told to terminate, letting a programming cycle finish.
  void Shutdown() { Run.Shutdown(); }
  bool InProgress() const { return Run.InProgress(); }
  const TProgrammingRun& Progress() const { return Run; }
  // The status last told.
  eRunStatus Status() const { return LastStatus; }
  // The device the port stands for now, as failures name it; empty when it stands for none.
  std::string Device() const;
  // Where a missing device's failure points the user to, for the face that has it.
  std::string FailureHint;
  // How the face's user asks for an erase before writing, for what a run that did not erase says.
  void SetEraseFirstWay(std::string Way) { Run.EraseFirstWay = std::move(Way); }
  // Where the fuses come from at the configuration step, for a face whose controls may change
  // during a run; without it, the ones the run was started with.
  void SetFusesProvider(std::function<TFuses()> Provider) { FusesProvider = std::move(Provider); }
  // How long the rest of the run takes, from the plan.
  std::chrono::nanoseconds TimeLeft() const;

  // Handlers, named after the part and the event.
  void Timer1Timer();
  void Serial1Error(TSerial* Sender);

  TSerial Serial1;
  QTimer Timer1;

 signals:
  // Reason is empty, or says why in words.
  void StatusChanged(eRunStatus Status, const QString& Reason);
  // The address being programmed ("37", "EE 12"), empty, or after a failure its reason in short.
  void AddressChanged(const QString& Text);
  // The run has begun playing: the port is open, Progress().Plan() is what it plays.
  void RunStarted();
  // One more of the plan's messages has left the wire.
  void MessageSent();
  // The run is over: the port is closed and its last status told. Also for a port that did not
  // open, whose run never began.
  void RunEnded(eRunEnd How);

 private:
  // Opens the port for what Run was prepared with.
  bool OpenPrepared();

  void Send(const std::string& Message) override;
  TRunClock::time_point WireIdle() override;
  void Close() override;
  void PowerOff() override;
  void PowerOn() override;
  TRunClock::time_point Now() override;
  void WakeAt(TRunClock::time_point At) override;
  void SleepUntil(TRunClock::time_point At) override;

  void OnStatus(eRunStatus Status, const std::string& Reason) override;
  void OnAddress(const std::string& Text) override { emit AddressChanged(QString::fromStdString(Text)); }
  TFuses Fuses(const TFuses& Settled) override { return FusesProvider ? FusesProvider() : Settled; }
  void OnStarted() override { emit RunStarted(); }
  void OnMessageSent() override { emit MessageSent(); }
  void OnEnded(eRunEnd How) override { emit RunEnded(How); }

  const std::string FixedDevice;
  const platform::TResolvePort Resolve;
  std::function<TFuses()> FusesProvider;
  eRunStatus LastStatus = eRunStatus::Idle;
  TProgrammingRun Run;
};
