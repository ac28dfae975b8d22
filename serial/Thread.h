#pragma once
// A worker thread in the shape the port component expects: created suspended, resumed once,
// terminated by request, and able to run a function on the window thread and wait for it. The
// window thread is the one that made it, when that thread runs a Qt event loop (the application's,
// or a loop of a thread's own).
#include <functional>
#include <memory>

class TThread {
 public:
  TThread();  // created suspended
  // Requests termination and joins. A derived class whose Execute uses its own members must join
  // first (WaitFor in its destructor): they are gone by the time this runs.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Resume();      // starts the thread the first time; later calls do nothing
  void Terminate();   // requests termination; Execute tests Terminated()
  void WaitFor();     // joins a started thread; returns at once if it never started
  bool Terminated() const;
  bool Started() const;

  // Runs Fn on the window thread and waits for it.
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
  const std::unique_ptr<State> S;
};
