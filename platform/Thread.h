#pragma once
// A worker thread in the shape the port component expects: created suspended, resumed once,
// terminated by request, and able to run a function on the window thread and wait for it.
#include <functional>

namespace platform {

class TThread {
 public:
  TThread();  // created suspended
  virtual ~TThread();  // requests termination and joins; the derived class must join first (WaitFor)
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Resume();      // starts the thread the first time; later calls do nothing
  void Terminate();   // requests termination; Execute tests Terminated()
  void WaitFor();     // joins a started thread; returns at once if it never started
  bool Terminated() const;
  bool Started() const;

  // Runs Fn on the window thread (the Qt event loop of QCoreApplication) and waits for it.
  // Returns false, without running Fn, when the delivery was dropped (DropPendingDelivery)
  // before it started. Called on the window thread itself, runs Fn directly.
  bool Synchronize(const std::function<void()>& Fn);
  // Window thread: drops a delivery that has not started yet and makes its Synchronize return,
  // and every later one until AcceptDeliveries().
  void DropPendingDelivery();
  void AcceptDeliveries();

 protected:
  virtual void Execute() = 0;

 private:
  struct State;
  State* S;
};

}  // namespace platform
