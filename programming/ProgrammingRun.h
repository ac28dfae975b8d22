#pragma once
// One programming run: a HEX file from its first line to its last, every program word to the
// chip, then the configuration word, paced by the port's transmitter-empty event and a 30 ms
// tick. The window and the command line drive it alike; it knows no toolkit: the port and what
// is shown are interfaces, and the tick count comes in as an argument.
#include <cstdint>
#include <string>

#include "programming/HexFile.h"
#include "programming/HexRecord.h"

// What the run needs of the port. The port is opened by the owner before Begin.
class IRunPort {
 public:
  virtual ~IRunPort() = default;
  // Returns once the message has left the wire, or the port has failed; a failure may reach the
  // run's SerialFailed from inside this call.
  virtual void Send(const std::string& Message) = 0;
  virtual void Close() = 0;
};

// The fuse settings, read when the configuration word is built.
struct TFuses {
  int OscSelect = 0;  // 0 RC, 1 HS, 2 XT, 3 LP
  bool CP = false;
  bool PWRT = false;
  bool WDT = false;
};

enum class eRunEnd { Complete, FileError, SerialError, Stopped, Shutdown };

// What the run shows and asks. The texts are the status line's and the address line's.
class IRunView {
 public:
  virtual ~IRunView() = default;
  // Reason is empty, or says why in words (the tool tip and standard error).
  virtual void ShowStatus(const std::string& Text, const std::string& Reason) = 0;
  virtual void ShowAddress(const std::string& Text) = 0;
  virtual TFuses Fuses() = 0;
  // The run has begun: ticks are wanted every 30 ms from now on.
  virtual void RunStarted() = 0;
  // The run is over and everything is closed: no more ticks.
  virtual void RunEnded(eRunEnd How) = 0;
};

namespace RunText {
inline const std::string Idle = "Idle";
inline const std::string ProgrammingLocation = "Programming Location";
inline const std::string SetConfiguration = "Set Configuration";
inline const std::string ProgrammingComplete = "Programming Complete";
inline const std::string FileError = "File Error";
inline const std::string SerialError = "Serial Error";
}  // namespace RunText

class TProgrammingRun {
 public:
  TProgrammingRun(IRunPort& Port, IRunView& View) : Port(Port), View(View) {}
  TProgrammingRun(const TProgrammingRun&) = delete;
  TProgrammingRun& operator=(const TProgrammingRun&) = delete;

  // The start request, in two halves around the opening of the port. Open empties the address
  // line and opens the file; false (with "File Error" shown) when it cannot be opened. A port that
  // fails to open reports through SerialFailed, which ends the run; otherwise Begin starts it.
  bool Open(const std::string& Path);
  // Takes over an open descriptor instead of a path (tests feed pipes and failing devices).
  void Attach(int Fd);
  void Begin(uint32_t Now);

  // The 30 ms tick and the port's events, with the tick count in milliseconds. Tick says whether
  // it acted (the port was ready and idle for 10 ms, so it did its one step).
  bool Tick(uint32_t Now);
  void TxEmpty(uint32_t Now);
  void SerialFailed(const std::string& Reason);
  // The stop request, and an end without a word on the status line (the program is told to end).
  void Stop();
  void Shutdown();

  // From Begin to the end of the run.
  bool InProgress() const { return State == eState::Running; }

  // The run's fields.
  THexRecord Record;  // WordAddress, PendingIncrements, DataChars, DataPos, WordFrame
  uint32_t LastTxEmptyTime = 0;
  bool ReadyToSend = false;
  bool NeedLine = false;
  bool ConfigDone = false;
  int32_t ConfigStep = -1;
  int32_t StartStep = 0;
  THexFile HexFile;

 private:
  enum class eState { Idle, Opening, Running };
  // Every end of a run comes here, once.
  void End(eRunEnd How, std::string Reason = {});
  void Send(const std::string& Message) { Port.Send(Message); }
  void Step();  // what an acting tick does
  void ConfigurationStep();
  void ReadLine();

  IRunPort& Port;
  IRunView& View;
  eState State = eState::Idle;
  bool AnyLineRead = false;  // the run has read at least one line of HexFile
};
