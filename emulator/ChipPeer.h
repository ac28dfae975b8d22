#pragma once
// The emulated chip on the master side of a pseudo-terminal: the tool opens the slave (through
// VELMORA_COM1), a reader thread feeds everything it sends to a TChipEmulator, stamped with the time
// it was read, and lets the line run on time. A session runs from the slave's open to its last
// close, which is the adapter losing power. All methods are thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "emulator/ChipEmulator.h"
#include "emulator/Pty.h"

class TChipPeer {
 public:
  // Called on the reader thread after each session, with no lock held, before waiters get it.
  using TSessionHandler = std::function<void(const TChipSession&)>;

  TChipPeer() = default;
  ~TChipPeer();
  TChipPeer(const TChipPeer&) = delete;
  TChipPeer& operator=(const TChipPeer&) = delete;

  // Creates the pty and starts the reader, with a chip of the given model behind a line of the
  // given model. False if the pty cannot be made.
  bool Start(TSessionHandler OnSessionEnd = {}, TWireModel Wire = TWireModel::OverPty(),
             const TChipModel& Model = DefaultChip());
  // Ends the reader: what the slave has sent so far is read, a session in progress is ended then
  // and reported, and every waiter wakes. Also done by the destructor.
  void Stop();
  // The device to open, e.g. "/dev/pts/5".
  const std::string& SlavePath() const { return Path; }

  // The oldest ended session not handed out yet; waits for one. Empty on time-out or once stopped.
  std::optional<TChipSession> WaitForSessionEnd(std::chrono::milliseconds Timeout);
  std::optional<TChipSession> WaitForSessionEnd();
  // Waits until a session is in progress (the slave has been opened). False on time-out or once stopped.
  bool WaitForSessionStart(std::chrono::milliseconds Timeout);
  // Waits until Done holds for the current session (checked after every read and as the line makes
  // progress). False on time-out.
  bool WaitUntil(const std::function<bool(const TChipSession&)>& Done, std::chrono::milliseconds Timeout);
  // A copy of the session in progress (or of the last one if none is open).
  TChipSession CurrentSession() const;
  bool InSession() const;
  std::size_t SessionsEnded() const;
  TChipMemory Memory() const;
  void Erase();
  // After each session that carried characters, the next chip goes in the socket, blank, before
  // the next open can reach it: a user changing chips while the port is closed. A session that
  // carried none (an open to see the port) leaves the chip where it is.
  void FreshChipEachSession(bool On = true);

  // Faults for tests. Stop reading leaves the tool's characters in the pty buffer (about 4 KiB);
  // once it is full, writes to the slave fail with EAGAIN. Hang-up closes the master: the slave
  // then sees POLLHUP and EIO, and this peer takes no more sessions.
  void StopReading();
  void ResumeReading();  // also clears a limit set below
  void StopReadingAfter(std::size_t Characters);  // counted in the current session, or the next
  void HangUp();  // returns once the master is closed; ends the session in progress then
  void HangUpAfter(std::size_t Characters);
  bool HungUp() const;

 private:
  enum eLimit { lmNone, lmPause, lmHangUp };
  void Run();
  void Wake();
  void Drain();
  bool ReadOnce(bool AllowEnd);
  int LineTimeoutMs() const;
  void AdvanceLine();
  void BeginSession();
  void BeginSessionLocked();
  void WatchSlave();
  // The slave was closed during this session and has been opened again: no EIO will end it.
  bool SlaveReopened();
  void EndSession(TChipClock::time_point At);
  void CloseMasterLocked();
  std::size_t ReadAllowanceLocked() const;

  TPty Pty;
  std::string Path;
  int WakeFd = -1;
  // The slave's opens and closes, as inotify reports them, in order; read by the reader alone.
  int Watch = -1;
  int SlaveOpens = 0;
  bool ClosedInSession = false;
  std::thread Reader;
  TSessionHandler OnSessionEnd;

  mutable std::mutex Lock;
  std::condition_variable Changed;
  TChipEmulator Chip;
  bool Open = false;  // a session is in progress
  bool Paused = false;
  bool FreshChips = false;
  eLimit Limit = lmNone;
  std::size_t LimitChars = 0;
  bool HangUpWanted = false;
  bool MasterClosed = false;
  bool Stopping = false;
  bool Stopped = false;
  std::size_t Ended = 0;
  std::deque<TChipSession> Unclaimed;
};
