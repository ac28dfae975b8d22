#pragma once
// One programming run: a HEX file from its first line to its last, every program word to the
// chip, then its data EEPROM bytes, its ID locations and the configuration word, paced by the port's transmitter-empty event and a 30 ms
// tick. The window and the command line drive it alike; it knows no toolkit: the port and what
// is shown are interfaces, and the tick count comes in as an argument.
#include <cstdint>
#include <string>

#include "programming/Configuration.h"
#include "programming/HexCheck.h"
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

enum class eRunEnd { Complete, FileError, SerialError, Stopped, Shutdown };

// What the run shows and asks. The texts are the status line's and the address line's.
class IRunView {
 public:
  virtual ~IRunView() = default;
  // Reason is empty, or says why in words (the tool tip and standard error).
  virtual void ShowStatus(const std::string& Text, const std::string& Reason) = 0;
  // The address being programmed, in decimal; empty; or, after a failure, its reason.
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
inline const std::string ProgrammingEeprom = "Programming EEPROM";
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

  // The start request, around the opening of the port. Open opens the file and reads all of it
  // with the run's own checks; false, with "File Error" shown and the file closed, when it cannot
  // be opened or a run would stop in it. Then either Cancel, or the port opens: a port that fails
  // to open reports through SerialFailed, which ends the run; otherwise Begin starts it, from
  // the file's first line again.
  bool Open(const std::string& Path);
  // What Open found in the file.
  const THexCheck& FileCheck() const { return Check; }
  void Cancel();
  // Takes over an open descriptor instead, without reading it first (tests feed pipes and
  // failing devices this way).
  void Attach(int Fd);
  void Begin(uint32_t Now);

  // The 30 ms tick and the port's events, with the tick count in milliseconds. Tick says whether
  // it acted (the port was ready and idle for 10 ms, so it did its one step).
  bool Tick(uint32_t Now);
  void TxEmpty(uint32_t Now);
  // Short is the reason in a few words, for the address line; the whole reason when empty.
  void SerialFailed(const std::string& Reason, const std::string& Short = {});
  // The stop request, and an end without a word on the status line (the program is told to end).
  void Stop();
  void Shutdown();

  // From Begin to the end of the run.
  bool InProgress() const { return State == eState::Running; }
  // The program words this run has sent so far (counted as each one's address is shown).
  int32_t WordsWritten() const { return ProgramWordsSent; }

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
  void End(eRunEnd How, std::string Reason = {}, const std::string& Short = {});
  void FileChanged(const std::string& Detail);
  void Send(const std::string& Message) { Port.Send(Message); }
  void Step();  // what an acting tick does
  bool EepromStep();
  void ConfigurationStep();
  void ReadLine();

  IRunPort& Port;
  IRunView& View;
  eState State = eState::Idle;
  THexCheck Check;
  bool ReadWhole = false;  // the file was read whole before the run
  int LinesRead = 0;
  int32_t ProgramWordsSent = 0;
  // After the program words, from what the check found: the data EEPROM bytes written so far, and
  // which of the ID locations 0x2000 to 0x2003 have been written.
  std::size_t EepromWritten = 0;
  bool EepromBegun = false;
  unsigned IdsWritten = 0;
};
