#include "tests/support/TtyModel.h"

#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tty_model {
namespace {

using std::chrono::nanoseconds;

// The modelled wire: characters go out back to back from BusyFrom until IdleAt.
class TWire {
 public:
  void Reset(const TDriverModel& M) {
    Model = M;
    BusyFrom = IdleAt = TClock::time_point{};
    Held = false;
    LastLength = 0;
    Shortest.clear();
    Longest.clear();
  }
  const TDriverModel& Settings() const { return Model; }

  void Written(std::size_t Count, TClock::time_point Now) {
    Advance(Now);
    if (LastLength > 0) {
      const nanoseconds idle = Now - IdleAt;
      auto [shortest, first] = Shortest.try_emplace(LastLength, idle);
      if (!first) shortest->second = std::min(shortest->second, idle);
      auto [longest, firstToo] = Longest.try_emplace(LastLength, idle);
      if (!firstToo) longest->second = std::max(longest->second, idle);
    }
    LastLength = Count;
    const TClock::time_point start = Now + Model.StartDelay;
    if (IdleAt < start) BusyFrom = IdleAt = start;
    IdleAt += Model.CharacterTime * static_cast<int64_t>(Count);
  }
  // Characters not yet wholly on the wire.
  int64_t Left(TClock::time_point Now) {
    Advance(Now);
    if (Now >= IdleAt) return 0;
    const nanoseconds rest = IdleAt - std::max(Now, BusyFrom);
    return (rest.count() + Model.CharacterTime.count() - 1) / Model.CharacterTime.count();
  }
  int64_t KernelHolds(TClock::time_point Now) { return std::max<int64_t>(0, Left(Now) - Model.Unseen); }
  bool Idle(TClock::time_point Now) { return Left(Now) == 0; }
  // A purge drops what the kernel holds; a character already going out finishes.
  void Flush(TClock::time_point Now) {
    const int64_t left = Left(Now);
    int64_t keep = left - KernelHolds(Now);
    if (keep == 0 && left > 0 && Now >= BusyFrom) keep = 1;
    IdleAt -= Model.CharacterTime * (left - keep);
    if (keep == 0) IdleAt = BusyFrom = std::min(IdleAt, Now);
  }
  TClock::time_point IdleTime(TClock::time_point Now) {
    Advance(Now);
    return IdleAt;
  }
  void Hold(bool On, TClock::time_point Now) {
    Advance(Now);
    Held = On;
  }
  const std::map<std::size_t, nanoseconds>& ShortestGaps() const { return Shortest; }
  const std::map<std::size_t, nanoseconds>& LongestGaps() const { return Longest; }

 private:
  // A held wire keeps what it has left: its times move on with the clock.
  void Advance(TClock::time_point Now) {
    if (Held && Now > HeldSince && IdleAt > HeldSince) {
      const nanoseconds moved = Now - HeldSince;
      BusyFrom = std::max(BusyFrom, HeldSince) + moved;
      IdleAt += moved;
    }
    HeldSince = Now;
  }

  TDriverModel Model;
  TClock::time_point BusyFrom{}, IdleAt{};
  bool Held = false;
  TClock::time_point HeldSince{};
  std::size_t LastLength = 0;
  // By the length of the write before.
  std::map<std::size_t, nanoseconds> Shortest, Longest;
};

// A device and its wire; a slot is taken once and keeps its device until Stop, so that the
// interposed calls can find theirs without the lock (a signal handler may write).
struct TDevice {
  std::atomic<dev_t> Number{0};
  TWire Wire;
  TCounts Asked;
};
constexpr std::size_t MostDevices = 16;
std::atomic<std::size_t> Used{0};
std::mutex M;  // every wire and its counts
// Never freed: the exit's report, and writes of threads still running then, may come after the
// library's destructors.
TDevice* const Devices = new TDevice[MostDevices];

template <typename F>
F Next(const char* Name, std::atomic<F>& Cache) {
  F f = Cache.load(std::memory_order_acquire);
  if (!f) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
    Cache.store(f, std::memory_order_release);
  }
  return f;
}

using TWriteFn = ssize_t (*)(int, const void*, size_t);
using TIoctlFn = int (*)(int, unsigned long, void*);
using TFdFn = int (*)(int);
using TFlushFn = int (*)(int, int);
std::atomic<TWriteFn> RealWriteFn{nullptr};
std::atomic<TIoctlFn> RealIoctlFn{nullptr};
std::atomic<TFdFn> RealDrainFn{nullptr};
std::atomic<TFlushFn> RealFlushFn{nullptr};

ssize_t RealWrite(int Fd, const void* Data, size_t Length) {
  if (auto f = Next("write", RealWriteFn)) return f(Fd, Data, Length);
  return syscall(SYS_write, Fd, Data, Length);
}
int RealIoctl(int Fd, unsigned long Request, void* Arg) {
  if (auto f = Next("ioctl", RealIoctlFn)) return f(Fd, Request, Arg);
  return static_cast<int>(syscall(SYS_ioctl, Fd, Request, Arg));
}

TDevice* Find(dev_t Number) {
  const std::size_t used = Used.load();
  for (std::size_t i = 0; i < used; ++i) {
    if (Devices[i].Number.load() == Number) return &Devices[i];
  }
  return nullptr;
}

// The device Fd is, when modelled. Async-signal-safe until it knows the descriptor is one: a
// handler may write to a pipe.
TDevice* Modelled(int Fd) {
  if (Used.load() == 0) return nullptr;
  struct stat st {};
  const int saved = errno;
  TDevice* device = fstat(Fd, &st) == 0 && S_ISCHR(st.st_mode) ? Find(st.st_rdev) : nullptr;
  errno = saved;
  return device;
}

// The device at Path; without one, the first started.
TDevice* AtPath(const std::string& Path) {
  if (Path.empty()) return Used.load() > 0 ? &Devices[0] : nullptr;
  struct stat st {};
  if (stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
  return Find(st.st_rdev);
}

bool AsItIs(TDevice& D) {
  std::lock_guard lock(M);
  return D.Wire.Settings().Kind == TDriverModel::Pty;
}

// The device still answers: after a hang-up every call on it fails with EIO.
bool Alive(int Fd) {
  int queued = 0;
  return RealIoctl(Fd, TIOCOUTQ, &queued) == 0;
}

// Sleeps until At unless a signal comes (the caller's bound on the drain).
bool SleepUntil(TClock::time_point At) {
  const auto left = std::chrono::duration_cast<nanoseconds>(At - TClock::now());
  if (left <= nanoseconds(0)) return true;
  timespec t{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
  return nanosleep(&t, nullptr) == 0;
}

// The kernel's drain: first until its own buffer is empty (it is woken as that empties), then
// until the hardware has sent everything, asked by the 8250 driver every eighth of a character and
// by usb-serial when called and every DrainStep after.
int Drain(int Fd, TDevice& D) {
  TDriverModel model;
  {
    std::lock_guard lock(M);
    model = D.Wire.Settings();
    ++D.Asked.Drains;
  }
  for (;;) {
    if (!Alive(Fd)) return -1;
    const TClock::time_point now = TClock::now();
    int64_t held = 0;
    {
      std::lock_guard lock(M);
      held = D.Wire.KernelHolds(now);
    }
    if (held == 0) break;
    if (!SleepUntil(now + model.CharacterTime * held)) return -1;  // EINTR
  }
  const nanoseconds step = model.Kind == TDriverModel::Uart16550 ? model.CharacterTime / 8 : model.DrainStep;
  for (;;) {
    if (!Alive(Fd)) return -1;
    {
      std::lock_guard lock(M);
      if (D.Wire.Idle(TClock::now())) return 0;
    }
    if (!SleepUntil(TClock::now() + step)) return -1;
  }
}

// Said on standard error at the exit of a program it was preloaded into, for whoever reads that.
// The devices started from the environment; with several each line names its own. Never freed,
// as the devices are not.
std::vector<std::string>& Paths = *new std::vector<std::string>;

void SayCounts() {
  for (const std::string& path : Paths) {
    const std::string of = Paths.size() > 1 ? " (" + path + ")" : "";
    const TCounts c = Counts(path);
    std::fprintf(stderr, "tty model%s: %llu writes, TIOCOUTQ %llu, TIOCSERGETLSR %llu, %llu drains answered\n",
                 of.c_str(), static_cast<unsigned long long>(c.Writes), static_cast<unsigned long long>(c.QueueAsked),
                 static_cast<unsigned long long>(c.LineStatusAsked), static_cast<unsigned long long>(c.Drains));
    for (const auto& [length, idle] : ShortestIdleAfter(path))
      std::fprintf(stderr, "tty model%s: the wire idle at least %.3f ms after a write of %zu\n", of.c_str(),
                   idle.count() / 1e6, length);
    for (const auto& [length, idle] : LongestIdleAfter(path))
      std::fprintf(stderr, "tty model%s: the wire idle at most %.3f ms after a write of %zu\n", of.c_str(),
                   idle.count() / 1e6, length);
  }
}

// KIND:DEVICE, several separated by commas.
bool StartFromEnvironment() {
  const char* setting = std::getenv("VELMORA_TTY_MODEL");
  if (!setting) return false;
  const std::string all(setting);
  for (std::size_t from = 0; from <= all.size();) {
    const std::size_t comma = std::min(all.find(',', from), all.size());
    const std::string item = all.substr(from, comma - from);
    from = comma + 1;
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    const std::string kind = item.substr(0, colon), path = item.substr(colon + 1);
    const TDriverModel model = kind == "usb" ? TDriverModel::Usb() : kind == "pty" ? TDriverModel::AsIs() : TDriverModel::Uart();
    if (Start(path, model)) Paths.push_back(path);
  }
  if (Paths.empty()) return false;
  std::atexit(SayCounts);
  return true;
}

// Preloaded into a program of its own, the model takes its device from the environment.
[[maybe_unused]] const bool FromEnvironment = StartFromEnvironment();

}  // namespace

TDriverModel TDriverModel::Uart() { return {}; }

TDriverModel TDriverModel::AsIs() {
  TDriverModel m;
  m.Kind = Pty;
  return m;
}

TDriverModel TDriverModel::Usb() {
  TDriverModel m;
  m.Kind = UsbConverter;
  m.StartDelay = std::chrono::milliseconds(1);
  m.Unseen = 64;
  return m;
}

bool Start(const std::string& Path, const TDriverModel& Model) {
  struct stat st {};
  if (stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  std::lock_guard lock(M);
  TDevice* device = Find(st.st_rdev);
  if (!device) {
    const std::size_t used = Used.load();
    if (used == MostDevices) return false;
    device = &Devices[used];
    device->Number.store(st.st_rdev);
    Used.store(used + 1);
  }
  device->Wire.Reset(Model);
  device->Asked = {};
  return true;
}

void Stop() {
  std::lock_guard lock(M);
  const std::size_t used = Used.exchange(0);
  for (std::size_t i = 0; i < used; ++i) Devices[i].Number.store(0);
}

TClock::time_point WireIdleAt(const std::string& Path) {
  std::lock_guard lock(M);
  TDevice* device = AtPath(Path);
  return device ? device->Wire.IdleTime(TClock::now()) : TClock::time_point{};
}

void Hold(bool On, const std::string& Path) {
  std::lock_guard lock(M);
  if (TDevice* device = AtPath(Path)) device->Wire.Hold(On, TClock::now());
}

TCounts Counts(const std::string& Path) {
  std::lock_guard lock(M);
  TDevice* device = AtPath(Path);
  return device ? device->Asked : TCounts{};
}

std::map<std::size_t, nanoseconds> ShortestIdleAfter(const std::string& Path) {
  std::lock_guard lock(M);
  TDevice* device = AtPath(Path);
  return device ? device->Wire.ShortestGaps() : std::map<std::size_t, nanoseconds>{};
}

std::map<std::size_t, nanoseconds> LongestIdleAfter(const std::string& Path) {
  std::lock_guard lock(M);
  TDevice* device = AtPath(Path);
  return device ? device->Wire.LongestGaps() : std::map<std::size_t, nanoseconds>{};
}

}  // namespace tty_model

using namespace tty_model;

extern "C" {

ssize_t write(int Fd, const void* Data, size_t Length) {
  const ssize_t n = RealWrite(Fd, Data, Length);
  if (TDevice* device = n > 0 ? Modelled(Fd) : nullptr) {
    const int saved = errno;
    const TClock::time_point now = TClock::now();
    {
      std::lock_guard lock(M);
      device->Wire.Written(static_cast<std::size_t>(n), now);
      ++device->Asked.Writes;
    }
    errno = saved;
  }
  return n;
}

int ioctl(int Fd, unsigned long Request, ...) noexcept {
  va_list args;
  va_start(args, Request);
  void* arg = va_arg(args, void*);
  va_end(args);
  TDevice* device = Request == TIOCOUTQ || Request == TIOCSERGETLSR ? Modelled(Fd) : nullptr;
  if (!device) return RealIoctl(Fd, Request, arg);
  const TDriverModel::eKind kind = [Request, device] {
    std::lock_guard lock(M);
    ++(Request == TIOCOUTQ ? device->Asked.QueueAsked : device->Asked.LineStatusAsked);
    return device->Wire.Settings().Kind;
  }();
  // A converter without a line status fails the question as a pty does.
  if (kind == TDriverModel::Pty || (Request == TIOCSERGETLSR && kind != TDriverModel::Uart16550))
    return RealIoctl(Fd, Request, arg);
  // Asked of the device first, so that a hang-up fails the call as it would.
  int queued = 0;
  if (const int r = RealIoctl(Fd, TIOCOUTQ, &queued); r != 0) return r;
  const TClock::time_point now = TClock::now();
  std::lock_guard lock(M);
  if (Request == TIOCOUTQ) {
    *static_cast<int*>(arg) = static_cast<int>(device->Wire.KernelHolds(now));
  } else {
    *static_cast<unsigned*>(arg) = device->Wire.Idle(now) ? TIOCSER_TEMT : 0;
  }
  return 0;
}

int tcdrain(int Fd) {
  if (TDevice* device = Modelled(Fd); device && !AsItIs(*device)) return Drain(Fd, *device);
  if (auto f = Next("tcdrain", RealDrainFn)) return f(Fd);
  return static_cast<int>(syscall(SYS_ioctl, Fd, TCSBRK, 1));
}

int tcflush(int Fd, int Queue) noexcept {
  auto f = Next("tcflush", RealFlushFn);
  const int r = f ? f(Fd, Queue) : static_cast<int>(syscall(SYS_ioctl, Fd, TCFLSH, Queue));
  TDevice* device = r == 0 && (Queue == TCOFLUSH || Queue == TCIOFLUSH) ? Modelled(Fd) : nullptr;
  if (device && !AsItIs(*device)) {
    std::lock_guard lock(M);
    device->Wire.Flush(TClock::now());
  }
  return r;
}

}  // extern "C"
