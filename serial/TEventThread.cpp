#include "serial/TEventThread.h"

#include "platform/LastError.h"
#include "serial/TSerialImpl.h"

TEventThread::TEventThread(TSerial* Owner) : Serial(Owner) {}

TEventThread::~TEventThread() {
  Terminate();
  {
    std::lock_guard lock(Serial->P->WakeM);
  }
  Serial->P->WakeCv.notify_all();
  WaitFor();
}

void TEventThread::Execute() {
  TSerial::Impl& I = *Serial->P;
  // An opening whose handle has nothing more to give: its wait failed and was reported. The
  // monitor waits for nothing on it until the port is closed and opened again.
  uint32_t spent = 0;
  while (!Terminated()) {
    uint32_t gen = I.ServeGen.load();
    if (!I.Active.load() || gen == 0 || gen == spent) {
      {
        std::lock_guard lock(I.WakeM);
        I.InWait.store(false);
      }
      I.IdleCv.notify_all();
      std::unique_lock lock(I.WakeM);
      I.WakeCv.wait(lock, [&] {
        uint32_t g = I.ServeGen.load();
        return Terminated() || (I.Active.load() && g != 0 && g != spent);
      });
      continue;
    }
    I.InWait.store(true);
    // A close that began after the test above has either been seen here, or waits for InWait.
    std::shared_ptr<platform::ISerialPort> port = I.PortFor(gen);
    if (!port) continue;
    uint32_t events = 0;
    bool waited = port->WaitEvent(events);
    int code = platform::GetLastError();
    port.reset();
    if (!waited) {
      spent = gen;
      if (I.Active.load()) DeliverReport(gen, code);
      continue;  // nothing from a failed wait is dispatched
    }
    if (I.Closing.load()) continue;  // nothing is dispatched while the port closes
    Dispatch(gen, events);
  }
  {
    std::lock_guard lock(I.WakeM);
    I.InWait.store(false);
  }
  I.IdleCv.notify_all();
}

void TEventThread::Dispatch(uint32_t Gen, uint32_t Events) {
  TSerial::Impl& I = *Serial->P;
  TSerial* sender = Serial;
  if ((Events & platform::EV_CTS) && !SignalChange(Gen, platform::MS_CTS_ON, msCTS, I.CTSState)) return;
  if ((Events & platform::EV_DSR) && !SignalChange(Gen, platform::MS_DSR_ON, msDSR, I.DSRState)) return;
  if ((Events & platform::EV_RLSD) && !SignalChange(Gen, platform::MS_RLSD_ON, msRLSD, I.RLSDState)) return;
  auto notify = [&](TNotifyEvent TSerial::*Handler) {
    return Deliver(Gen, [sender, Handler] {
      TNotifyEvent handler = sender->*Handler;  // the handler may replace itself
      if (handler) handler(sender);
    });
  };
  if ((Events & platform::EV_TXEMPTY) && !notify(&TSerial::OnTxEmpty)) return;
  if ((Events & platform::EV_BREAK) && !notify(&TSerial::OnBreak)) return;
  if ((Events & platform::EV_RING) && !notify(&TSerial::OnRing)) return;
  if (Events & platform::EV_RXCHAR) {
    if (I.RxEventMode.load() == rxNormal) {
      notify(&TSerial::OnRxData);  // the characters stay in the input queue for the handler
    } else if (Serial->OnMessage) {
      Frame(Gen);
    }
  }
}

bool TEventThread::SignalChange(uint32_t Gen, uint32_t Status, int Signal, bool& State) {
  std::shared_ptr<platform::ISerialPort> port = Serial->P->PortFor(Gen);
  if (!port) return false;
  uint32_t status = 0;
  bool read = port->GetModemStatus(status);
  int code = platform::GetLastError();
  port.reset();
  if (!read) return DeliverReport(Gen, code);
  State = (status & Status) != 0;
  TSerial* sender = Serial;
  bool state = State;
  auto signal = static_cast<eModemInSignal>(Signal);
  return Deliver(Gen, [sender, signal, state] {
    TSignalChangeEvent handler = sender->OnSignalChange;
    if (handler) handler(sender, signal, state);
  });
}

void TEventThread::Frame(uint32_t Gen) {
  TSerial::Impl& I = *Serial->P;
  TSerial* sender = Serial;
  for (;;) {
    std::shared_ptr<platform::ISerialPort> port = I.PortFor(Gen);
    if (!port) return;
    char ch = 0;
    long n = port->Read(&ch, 1);
    int code = platform::GetLastError();
    port.reset();
    if (n < 0) {
      I.BytesDone.store(0);
      DeliverReport(Gen, code);
      return;
    }
    I.BytesDone.store(static_cast<uint32_t>(n));
    if (n == 0) return;
    if (I.Framing.Feed(ch, I.MessageStartChar.load(), I.MessageEndChar.load(), I.MessageAppendCount.load())) {
      std::string text = I.Framing.Text();
      bool more = Deliver(Gen, [sender, text] {
        TRxMessageEvent handler = sender->OnMessage;
        if (handler) handler(sender, text);
      });
      if (!more) return;
    }
  }
}

bool TEventThread::Deliver(uint32_t Gen, const std::function<void()>& Fn) {
  TSerial::Impl& I = *Serial->P;
  if (!I.PassValid(Gen)) return false;
  bool ran = Synchronize([&] {
    // Taken late (a nested event loop, a close): the pass is over, nothing is dispatched.
    if (!I.PassValid(Gen)) return;
    struct TDelivering {
      int& Count;
      explicit TDelivering(int& C) : Count(C) { ++Count; }
      ~TDelivering() { --Count; }
    } delivering(I.InDelivery);
    Fn();
  });
  return ran && I.PassValid(Gen);
}

bool TEventThread::DeliverReport(uint32_t Gen, int Code) {
  TSerial* sender = Serial;
  // The code travels with the delivery: the last error is kept per thread.
  return Deliver(Gen, [sender, Code] {
    platform::SetLastError(Code);
    sender->ReportError();
  });
}
