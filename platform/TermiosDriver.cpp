#include "platform/TermiosDriver.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/BoundedCall.h"
#include "platform/LastError.h"
#include "platform/LineTime.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/TermiosSettings.h"

namespace platform {
namespace {

using TClock = std::chrono::steady_clock;

// How often the wait looks again where the kernel offers no wake-up: modem line counters, and
// arrivals while earlier bytes still lie unread (POLLIN would then return at once, forever).
constexpr int RecheckMs = 10;

// How often the driver is asked again when only the shift register's last character is left.
constexpr auto FineStep = std::chrono::milliseconds(1);
// The drain looks at once, then after a step (usb-serial's: 8 ms at 1200 baud).
constexpr auto DrainFirstAnswer = std::chrono::milliseconds(20);

constexpr uint32_t LineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_RING | EV_ERR;

// Pty slaves have the character device majors 136 to 143.
bool IsPtySlave(int Fd) {
  struct stat st {};
  if (fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

bool HungUp(const pollfd& P) { return (P.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

template <typename T>
T Fail(int Code, T Result) {
  SetLastError(Code);
  return Result;
}

class TTermiosPort final : public ISerialPort {
 public:
  TTermiosPort(int Fd, int WakeFd) : Fd(Fd), WakeFd(WakeFd), PtySlave(IsPtySlave(Fd)) {
    serial_icounter_struct counts{};
    HaveCounters = ioctl(Fd, TIOCGICOUNT, &counts) == 0;
    int bits = 0;
    HaveModemBits = ioctl(Fd, TIOCMGET, &bits) == 0;
    unsigned lsr = 0;
    HaveLsr = ioctl(Fd, TIOCSERGETLSR, &lsr) == 0;
    TTermios2 io;
    std::lock_guard lock(Lock);
    if (GetTermios2(Fd, io) && io.c_ospeed > 0) CharTime = CharacterTime({.BaudRate = io.c_ospeed});
    ErrorCounts = counts;
    TakeBaseline();
  }

  ~TTermiosPort() override {
    Drain.reset();  // ends its thread, which works on Fd
    // Output held back by flow control would make close wait for it (up to 30 s on serial ports).
    tcflush(Fd, TCOFLUSH);
    // The exclusive flag outlives this descriptor while the other side of a pty stays open.
    ioctl(Fd, TIOCNXCL);
    close(WakeFd);
    close(Fd);  // releases the flock; HUPCL drops DTR and RTS
  }

  // Linux has no settable driver queues; the sizes are only kept.
  bool SetQueueSizes(uint32_t InQueue, uint32_t OutQueue) override {
    std::lock_guard lock(Lock);
    InQueueSize = InQueue;
    OutQueueSize = OutQueue;
    return true;
  }

  bool SetLineSettings(const TLineSettings& Settings) override {
    TTermios2 io;
    if (!GetTermios2(Fd, io)) return Fail(errno, false);
    if (!MakeTermios(Settings, PtySlave, io)) return Fail(EINVAL, false);
    if (!SetTermios2(Fd, io)) return Fail(errno, false);
    std::lock_guard lock(Lock);
    CharTime = CharacterTime(Settings);
    return true;
  }

  // Kept only: reads always return at once with what is buffered, and Write takes its time-out
  // from the caller.
  bool SetTimeouts(const TTimeouts& NewTimeouts) override {
    std::lock_guard lock(Lock);
    Timeouts = NewTimeouts;
    return true;
  }

  // Never fails, so that a mask of 0 always releases the wait, even on a device that is gone.
  bool SetEventMask(uint32_t NewMask) override {
    {
      std::lock_guard lock(Lock);
      Mask = NewMask;
      ++MaskChanges;
      TxPending = false;
      TakeBaseline();
    }
    Wake();
    return true;
  }

  bool WaitEvent(uint32_t& Events) override {
    Events = 0;
    std::unique_lock lock(Lock);
    const uint64_t started = MaskChanges;
    bool pollInLies = false;  // POLLIN came without the count rising: do not trust it again
    for (;;) {
      if (MaskChanges != started || Mask == 0) return true;
      uint32_t found = 0;
      if (int error = Collect(found)) return Fail(error, false);
      found &= Mask;
      if (found != 0) {
        Events = found;
        return true;
      }
      const bool watchRx = (Mask & EV_RXCHAR) != 0;
      const bool blockOnRx = watchRx && RxSeen == 0 && !pollInLies;
      const bool recheck = (watchRx && !blockOnRx) || ((Mask & LineEvents) != 0 && (HaveCounters || HaveModemBits));
      // The kernel says nothing when its queue runs empty: look when it should have.
      int timeout = recheck ? RecheckMs : -1;
      if (TxPending) timeout = timeout < 0 ? TxRecheckMs : std::min(timeout, TxRecheckMs);
      // With events 0 the device still reports hang-up and errors.
      pollfd fds[2] = {{Fd, static_cast<short>(blockOnRx ? POLLIN : 0), 0}, {WakeFd, POLLIN, 0}};
      lock.unlock();
      const int n = poll(fds, 2, timeout);
      const int pollError = errno;
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = read(WakeFd, &count, sizeof count);
      }
      lock.lock();
      if (n < 0 && pollError != EINTR) return Fail(pollError, false);
      if (HungUp(fds[0])) return Fail(EIO, false);
      pollInLies = blockOnRx && (fds[0].revents & POLLIN) != 0;
      if (pollInLies) {
        int inq = 0;
        pollInLies = ioctl(Fd, TIOCINQ, &inq) == 0 && static_cast<uint32_t>(inq) <= RxSeen;
      }
    }
  }

  bool GetModemStatus(uint32_t& Status) override {
    Status = 0;
    int bits = 0;
    if (ioctl(Fd, TIOCMGET, &bits) != 0) return Fail(errno, false);
    if (bits & TIOCM_CTS) Status |= MS_CTS_ON;
    if (bits & TIOCM_DSR) Status |= MS_DSR_ON;
    if (bits & TIOCM_RNG) Status |= MS_RING_ON;
    if (bits & TIOCM_CAR) Status |= MS_RLSD_ON;
    return true;
  }

  bool SetDtr(bool On) override { return SetModemBit(TIOCM_DTR, On); }
  bool SetRts(bool On) override { return SetModemBit(TIOCM_RTS, On); }

  // Nothing is ever pending here (writes and reads finish inside their calls), so abort and clear
  // are the same: discard the kernel's queues.
  bool Purge(uint32_t Flags) override {
    const bool tx = (Flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    const bool rx = (Flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    if (!tx && !rx) return true;
    std::lock_guard lock(Lock);
    if (tcflush(Fd, tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH) != 0) return Fail(errno, false);
    if (rx) RxSeen = 0;
    return true;
  }

  bool ClearError(uint32_t& Errors, TComStat& Stat) override {
    Errors = 0;
    Stat = {};
    int inq = 0, outq = 0;
    if (ioctl(Fd, TIOCINQ, &inq) != 0 || ioctl(Fd, TIOCOUTQ, &outq) != 0) return Fail(errno, false);
    Stat.InQue = static_cast<uint32_t>(inq);
    Stat.OutQue = static_cast<uint32_t>(outq);
    serial_icounter_struct now{};
    if (HaveCounters && ioctl(Fd, TIOCGICOUNT, &now) == 0) {
      std::lock_guard lock(Lock);
      if (now.buf_overrun != ErrorCounts.buf_overrun) Errors |= CE_RXOVER;
      if (now.overrun != ErrorCounts.overrun) Errors |= CE_OVERRUN;
      if (now.parity != ErrorCounts.parity) Errors |= CE_RXPARITY;
      if (now.frame != ErrorCounts.frame) Errors |= CE_FRAME;
      if (now.brk != ErrorCounts.brk) Errors |= CE_BREAK;
      ErrorCounts = now;
    }
    return true;
  }

  std::optional<TClock::time_point> LastTaken() const override { return Taken; }

  bool Write(const char* Data, std::size_t Length, uint32_t TimeoutMs) override {
    Taken.reset();
    std::optional<TClock::time_point> deadline;
    if (TimeoutMs != MAXDWORD) deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    std::size_t done = 0;
    while (done < Length) {
      const ssize_t n = ::write(Fd, Data + done, Length - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        if (done == Length) Taken = TClock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Fail(errno, false);  // EIO: hung up
      const int ms = deadline ? MsUntil(*deadline) : -1;
      if (ms == 0) return TimedOut();
      pollfd p{Fd, POLLOUT, 0};
      if (poll(&p, 1, ms) < 0 && errno != EINTR) return Fail(errno, false);
      if (HungUp(p)) return Fail(EIO, false);
    }
    if (Length > 0) {
      bool armed = false;
      {
        std::lock_guard lock(Lock);
        if (Mask & EV_TXEMPTY) armed = TxPending = true;
      }
      if (armed) Wake();  // the monitor looks for the empty transmitter from now on
    }
    return true;
  }

  bool WaitIdle(TClock::time_point NotBefore, TClock::time_point Deadline, TClock::time_point& IdleBy) override {
    IdleBy = NotBefore;
    std::chrono::nanoseconds charTime;
    {
      std::lock_guard lock(Lock);
      charTime = CharTime;
    }
    // Asked earlier, the driver could only say "busy"; a hang-up still ends the nap.
    if (int error = Nap(NotBefore)) return Fail(error, false);
    for (;;) {
      uint32_t queued = 0;
      bool empty = false;
      if (int error = OutputState(queued, empty)) return Fail(error, false);
      const TClock::time_point now = TClock::now();
      if (empty) {
        IdleBy = std::max(NotBefore, now);
        break;
      }
      if (now >= Deadline) return TimedOut();
      // All but the character going out need their line time; after that, fine steps.
      const auto step = std::max<std::chrono::nanoseconds>(charTime * (static_cast<int64_t>(queued) - 1), FineStep);
      if (int error = Nap(std::min(now + step, Deadline))) return Fail(error, false);
    }
    // The kernel's drain asks the driver whether its hardware has sent everything, where the
    // driver can tell (some USB converters can; a pty has nothing to drain and returns at once).
    // It waits without a bound, so it runs where the deadline can cut it short; asked late, it
    // still has the time for its first answer.
    if (!Drain) Drain = std::make_unique<TBoundedCall>([fd = Fd] { return tcdrain(fd) == 0 ? 0 : errno; });
    const int drained = Drain->Run(std::max(Deadline, TClock::now() + DrainFirstAnswer));
    if (drained == ETIMEDOUT) return TimedOut();
    if (drained != 0) return Fail(drained, false);
    bool pending = false;
    {
      std::lock_guard lock(Lock);
      pending = TxPending;
    }
    if (pending) Wake();  // the monitor's next look finds the transmitter empty
    return true;
  }

  long Read(char* Data, std::size_t Length) override {
    if (Length == 0) return 0;
    std::lock_guard lock(Lock);
    const ssize_t n = ::read(Fd, Data, Length);
    if (n > 0) {
      const auto got = static_cast<uint32_t>(n);
      RxSeen = RxSeen > got ? RxSeen - got : 0;
      return static_cast<long>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n < 0) return Fail(errno, -1L);
    // 0 is end of file, which a tty reports after hang-up (or when VMIN is 0 and nothing is there).
    pollfd p{Fd, 0, 0};
    poll(&p, 1, 0);
    if (HungUp(p)) return Fail(EIO, -1L);
    return 0;
  }

 private:
  // Under Lock. Fills Events with what happened since the last look; an errno value when the
  // device is gone.
  int Collect(uint32_t& Events) {
    if (TxPending) {
      uint32_t queued = 0;
      bool empty = false;
      if (int error = OutputState(queued, empty)) return error;
      if (empty) {
        Events |= EV_TXEMPTY;
        TxPending = false;
      }
      const auto step = CharTime * static_cast<int64_t>(std::max<uint32_t>(queued, 1));
      TxRecheckMs = static_cast<int>(std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(step).count(), 1, 1000));
    }
    int inq = 0;
    if (ioctl(Fd, TIOCINQ, &inq) != 0) return errno;
    if (static_cast<uint32_t>(inq) > RxSeen) Events |= EV_RXCHAR;
    RxSeen = static_cast<uint32_t>(inq);

    if ((Mask & LineEvents) == 0) return 0;
    if (HaveCounters) {
      serial_icounter_struct now{};
      if (ioctl(Fd, TIOCGICOUNT, &now) != 0) return errno == EIO ? EIO : 0;
      if (now.cts != EventCounts.cts) Events |= EV_CTS;
      if (now.dsr != EventCounts.dsr) Events |= EV_DSR;
      if (now.dcd != EventCounts.dcd) Events |= EV_RLSD;
      if (now.brk != EventCounts.brk) Events |= EV_BREAK;
      if (now.rng != EventCounts.rng) Events |= EV_RING;
      // Line status errors only; an overflowing input buffer is no line error.
      if (now.frame != EventCounts.frame || now.overrun != EventCounts.overrun || now.parity != EventCounts.parity)
        Events |= EV_ERR;
      EventCounts = now;
    } else if (HaveModemBits) {
      // Only the levels: a change and its undoing between two looks goes unseen, and no break.
      int bits = 0;
      if (ioctl(Fd, TIOCMGET, &bits) != 0) return errno == EIO ? EIO : 0;
      const int changed = bits ^ ModemBits;
      if (changed & TIOCM_CTS) Events |= EV_CTS;
      if (changed & TIOCM_DSR) Events |= EV_DSR;
      if (changed & TIOCM_CAR) Events |= EV_RLSD;
      if (changed & bits & TIOCM_RNG) Events |= EV_RING;
      ModemBits = bits;
    }
    return 0;
  }

  // Under Lock. What is there now is history, not news.
  void TakeBaseline() {
    int inq = 0;
    RxSeen = ioctl(Fd, TIOCINQ, &inq) == 0 ? static_cast<uint32_t>(inq) : 0;
    if (HaveCounters) ioctl(Fd, TIOCGICOUNT, &EventCounts);
    if (HaveModemBits) ioctl(Fd, TIOCMGET, &ModemBits);
  }

  // Empty: the kernel holds nothing and, where the driver reports it, the shift register is empty.
  int OutputState(uint32_t& Queued, bool& Empty) const {
    int outq = 0;
    if (ioctl(Fd, TIOCOUTQ, &outq) != 0) return errno;
    Queued = static_cast<uint32_t>(outq);
    Empty = outq == 0;
    if (Empty && HaveLsr) {
      unsigned lsr = 0;
      if (ioctl(Fd, TIOCSERGETLSR, &lsr) == 0) {
        Empty = (lsr & TIOCSER_TEMT) != 0;
      } else if (errno == EIO) {
        return EIO;
      }
    }
    return 0;
  }

  // Milliseconds left until At for poll, rounded up; 0 once it has passed.
  static int MsUntil(TClock::time_point At) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(At - TClock::now()).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT32_MAX));
  }

  // Sleeps until At; an errno value when the device hangs up meanwhile.
  int Nap(TClock::time_point At) const {
    for (int ms = MsUntil(At); ms > 0; ms = MsUntil(At)) {
      pollfd p{Fd, 0, 0};
      if (poll(&p, 1, ms) < 0 && errno != EINTR) return errno;
      if (HungUp(p)) return EIO;
    }
    return 0;
  }

  bool TimedOut() {
    tcflush(Fd, TCOFLUSH);  // no transfer outlives the call
    return Fail(ETIMEDOUT, false);
  }

  bool SetModemBit(int Bit, bool On) {
    if (ioctl(Fd, On ? TIOCMBIS : TIOCMBIC, &Bit) != 0) return Fail(errno, false);
    return true;
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(WakeFd, &one, sizeof one);
  }

  const int Fd;
  const int WakeFd;  // eventfd: tells a running wait to look again
  const bool PtySlave;
  std::unique_ptr<TBoundedCall> Drain;  // the kernel's drain, made at the first write
  std::optional<TClock::time_point> Taken;   // when the last write's last byte went to the kernel
  // Which optional reports the driver has, probed once at opening.
  bool HaveCounters = false;   // TIOCGICOUNT
  bool HaveModemBits = false;  // TIOCMGET
  bool HaveLsr = false;        // TIOCSERGETLSR

  std::mutex Lock;  // everything below
  uint32_t Mask = 0;
  uint64_t MaskChanges = 0;
  bool TxPending = false;  // written while EV_TXEMPTY was in the mask; the transmitter not yet seen empty
  int TxRecheckMs = 1;     // when to look at it again
  uint32_t RxSeen = 0;     // input count at the last look, less what was read since
  serial_icounter_struct EventCounts{};
  int ModemBits = 0;
  serial_icounter_struct ErrorCounts{};  // as of the last ClearError
  std::chrono::nanoseconds CharTime = CharacterTime({});
  uint32_t InQueueSize = 0;
  uint32_t OutQueueSize = 0;
  TTimeouts Timeouts;
};

}  // namespace

std::unique_ptr<ISerialPort> TTermiosDriver::Open(const std::string& Name) {
  const TPortDevice device = Resolve ? Resolve(Name) : ResolveFromEnvironment(Name);
  if (!device) {
    SetLastError(ENOENT);
    return nullptr;
  }
  return OpenPath(device.Path);
}

std::unique_ptr<ISerialPort> TTermiosDriver::OpenPath(const std::string& Path) {
  // O_NONBLOCK: opening must not wait for carrier.
  const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno);
    return nullptr;
  }
  auto fail = [fd](int Code) -> std::unique_ptr<ISerialPort> {
    close(fd);
    SetLastError(Code);
    return nullptr;
  };
  if (!isatty(fd)) return fail(ENOTTY);
  // An unused built-in port opens like any other and then fails every call with EIO: say why.
  serial_struct info{};
  struct stat st {};
  const bool answered = ioctl(fd, TIOCGSERIAL, &info) == 0;
  if (fstat(fd, &st) == 0 && HasNoSerialHardware(answered ? std::optional(info) : std::nullopt, st.st_rdev))
    return fail(NoHardwareCode);
  // Not shared. TIOCEXCL stops other openers except root; the lock stops every opener that also
  // takes it, root included. The lock comes first so that a loser never touches the flag.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ioctl(fd, TIOCNXCL);
    return fail(error);
  }
  return std::make_unique<TTermiosPort>(fd, wake);
}

std::shared_ptr<ISerialDriver> DeviceDriver(const std::string& Path) {
  class TDeviceDriver final : public ISerialDriver {
   public:
    explicit TDeviceDriver(std::string P) : Path(std::move(P)) {}
    std::unique_ptr<ISerialPort> Open(const std::string&) override { return TTermiosDriver().OpenPath(Path); }

   private:
    const std::string Path;
  };
  return std::make_shared<TDeviceDriver>(Path);
}

std::shared_ptr<ISerialDriver> SystemSerialDriver() {
  static const auto driver = std::make_shared<TTermiosDriver>();
  return driver;
}

}  // namespace platform
