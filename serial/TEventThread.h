#pragma once
// The monitor thread of a TSerial: waits for port events and turns each into a handler call on
// the window thread.
#include <cstdint>
#include <functional>

#include "serial/Thread.h"

class TSerial;

class TEventThread : public TThread {
 public:
  explicit TEventThread(TSerial* Serial);
  ~TEventThread() override;

 protected:
  void Execute() override;

 private:
  void Dispatch(uint32_t Gen, uint32_t Events);
  bool SignalChange(uint32_t Gen, uint32_t Status, int Signal, bool& State);
  void Frame(uint32_t Gen);
  // Runs Fn on the window thread while the opening Gen is still being served; false when the
  // pass must end (the delivery was dropped, or the port was closed or re-opened meanwhile).
  bool Deliver(uint32_t Gen, const std::function<void()>& Fn);
  bool DeliverReport(uint32_t Gen, int Code);

  TSerial* Serial;
};
