#pragma once
// The one owner of a programming session, for the window and the command line alike: the serial
// port Serial1 set up as the adapter takes it, the timer Timer1 that wakes the run when its next
// message is due, and the run itself. The faces are views of it (IRunView) and set up nothing
// of their own.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/PortNames.h"
#include "platform/SerialDriver.h"
#include "programming/ProgrammingRun.h"
#include "serial/TSerial.h"

// The file asks for another configuration word than the one the fuses give.
struct TConfigurationDifference {
  uint16_t Asked = 0;
  uint16_t Given = 0;
  std::optional<TFuses> AskedFuses;  // the fuses that make the file's word, if the controls can show it
};

class TProgrammerSession : public QObject, private IRunPort {
  Q_OBJECT

 public:
  // Device, when given, is the device the driver opens whatever the port number says (the
  // command line's --port /dev/...); otherwise COM<Port> is looked up with Resolve (the face's port
  // map).
  TProgrammerSession(IRunView& View, std::shared_ptr<platform::ISerialDriver> Driver, std::string Device = {},
                     platform::TResolvePort Resolve = platform::ResolveFromEnvironment);
  ~TProgrammerSession() override;

  // How long one character takes on the adapter's line: 7.5 ms.
  static std::chrono::nanoseconds CharacterTime();
  // "a run of about 12.3 s", from the plan's estimate.
  static std::string RunLength(const TRunPlan& Plan);
  // What a run with an erase first writes of the file, and how long it takes: "the erase, then 24
  // program words (1000 blank ones passed over) and 5 data EEPROM bytes, a run of about 12.3 s".
  static std::string EraseFirstSummary(const THexCheck& Check);

  // Reads and checks the whole file for a run on Chip: false with "File Error" shown when a run
  // would not start.
  bool Open(const std::string& Path, const TChipModel& Chip) { return Run.Open(Path, Chip); }
  // An erase alone, in place of a file.
  void OpenErase(const TChipModel& Chip) { Run.OpenErase(Chip); }
  const THexCheck& FileCheck() const { return Run.FileCheck(); }
  std::optional<TConfigurationDifference> ConfigurationDiffers(const TFuses& Given) const;
  void Cancel() { Run.Cancel(); }
  // Opens the port and begins the run, erasing the chip first when asked; false when the port did
  // not open ("Serial Error" shown), or, opening nothing, when a signal has told the program to end.
  bool Start(bool EraseFirst = false);
  void Stop() { Run.Stop(); }
  // Ends a run as when the program is told to terminate, letting a programming cycle finish.
  void Shutdown() { Run.Shutdown(); }
  bool InProgress() const { return Run.InProgress(); }
  const TProgrammingRun& Progress() const { return Run; }
  // The device the port stands for now, as failures name it; empty when it stands for none.
  std::string Device() const;
  // Where a missing device's failure points the user to, for the face that has it.
  std::string FailureHint;
  // How long the rest of the run takes, from the plan.
  std::chrono::nanoseconds TimeLeft() const;

  // Handlers, named after the part and the event.
  void Timer1Timer();
  void Serial1Error(TSerial* Sender);

  TSerial Serial1;
  QTimer Timer1;

 private:
  void Send(const std::string& Message) override;
  TRunClock::time_point WireIdle() override;
  void Close() override;
  void PowerOff() override;
  void PowerOn() override;
  TRunClock::time_point Now() override;
  void WakeAt(TRunClock::time_point At) override;
  void SleepUntil(TRunClock::time_point At) override;

  const std::string FixedDevice;
  const platform::TResolvePort Resolve;
  TProgrammingRun Run;
};
