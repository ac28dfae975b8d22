#pragma once
// SIGTERM, SIGINT and SIGHUP, caught from the first instruction of main to the program's end, so
// that none of them ends the program by itself or is lost. Until a face takes them over, one ends
// the program at once with 128 + its number: nothing is open that needs closing. From then on a
// TSignalShutdown turns them into a call on its event loop's thread, where a run is stopped with
// its cycle let run and the port closed before the program ends.
#include <QObject>
#include <functional>

class QSocketNotifier;

// First thing in main: installs the handlers and unblocks the three, whatever the parent left
// them as (a background job of a script has SIGINT ignored). Later calls do nothing.
void CatchStopSignals();

// The first of the three caught since, 0 for none.
int StopSignal();

class TSignalShutdown : public QObject {
  Q_OBJECT
 public:
  // Takes the signals over for good. OnSignal is called once, with the first signal's number, from
  // this thread's event loop.
  explicit TSignalShutdown(std::function<void(int Signal)> OnSignal, QObject* Parent = nullptr);
  // The handlers stay: a signal after this changes nothing, the face having settled how it ends.
  ~TSignalShutdown() override;

 private:
  std::function<void(int Signal)> Handler;
  QSocketNotifier* Notifier = nullptr;
};
