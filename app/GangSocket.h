#pragma once
// One socket of a gang: a programming session on a thread of its own, with its own event loop, so
// that its sends, which last their line time, hold up no other socket. Its timer, its run and its
// port's deliveries all stay on that thread; this object, on the thread that made it, takes the
// commands and tells what the session tells, through its own signals and on its own thread.
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/ThreadMailbox.h"
#include "platform/SerialDriver.h"
#include "programming/Configuration.h"
#include "programming/ProgrammingRun.h"
#include "programming/RunPlan.h"
#include "programming/RunStatus.h"

class QEventLoop;
class TProgrammerSession;

// A socket's port: as the user named it ("2", "/dev/ttyUSB1"), and the device it stands for.
struct TGangPort {
  std::string Name;
  std::string Device;
};

class TGangSocket : public QObject {
  Q_OBJECT

 public:
  // The session drives Device through Driver. FailureHint and EraseFirstWay are the session's.
  TGangSocket(std::shared_ptr<platform::ISerialDriver> Driver, std::string Device, std::string FailureHint,
              std::string EraseFirstWay);
  // Ends a run still going as the program's end does (its cycle let run), then the thread.
  ~TGangSocket() override;

  // Prepares the run of Plan and opens the port; Opened tells how that went. Then Begin, or Cancel.
  void Open(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst);
  void Begin();
  // Closes a port that opened for a run that is not to begin.
  void Cancel();
  // As the session's: the cycle in progress is let run, on the socket's own thread.
  void Stop();

  const std::string& Device() const { return DevicePath; }
  // The session, to be read only while its thread leaves it alone: from a failed Open, or from
  // RunEnded, until the next Open.
  const TProgrammerSession& Session() const { return *Held; }

 signals:
  // The port opened for the run; false when it did not (a Serial Error's RunEnded came first), or
  // when a signal had told the program to end (nothing opened, nothing told).
  void Opened(bool Open);
  // A Cancel has been done: what the session told before it has been told here.
  void Cancelled();
  void StatusChanged(eRunStatus Status, const QString& Reason);
  void AddressChanged(const QString& Text);
  // The run has begun playing: Words program words in a run of Duration by its plan.
  void RunStarted(int32_t Words, std::chrono::nanoseconds Duration);
  void MessageSent(int32_t WordsWritten, std::chrono::nanoseconds TimeLeft);
  void RunEnded(eRunEnd How);

 private:
  void Serve(std::shared_ptr<platform::ISerialDriver> Driver, std::string FailureHint, std::string EraseFirstWay);
  // Runs Fn on the socket's thread.
  void OnSocket(std::function<void()> Fn) { Inbox->Post(std::move(Fn)); }
  // Runs Fn here, on the thread that made this object.
  void Here(std::function<void()> Fn) { Outbox.Post(std::move(Fn)); }

  const std::string DevicePath;
  TThreadMailbox Outbox;  // this thread's
  // The socket thread's own, set up before the constructor returns.
  TThreadMailbox* Inbox = nullptr;
  QEventLoop* Loop = nullptr;
  TProgrammerSession* Held = nullptr;
  std::mutex ReadyLock;
  std::condition_variable ReadyCv;
  bool Ready = false;
  std::thread Thread;
};
