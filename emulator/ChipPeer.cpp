#include "emulator/ChipPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

namespace {

// With no slave open the master reports POLLHUP at once, so poll cannot wait on it for the next
// open: the watch of the slave wakes the reader then, and without one it looks again after this long.
constexpr int IdleProbeMs = 10;

// Characters go on the wire from when this thread reads them: one that wakes late on a busy
// machine puts them there late, and a message that came in time looks too soon or cut off at the
// close. Where the system lets it, the reader waits at real-time priority (it never spins), or at
// least ahead of the other threads; otherwise as it is.
void WakePromptly() {
  sched_param param{};
  param.sched_priority = 1;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

}  // namespace

TChipPeer::~TChipPeer() {
  Stop();
  if (WakeFd >= 0) close(WakeFd);
  if (Watch >= 0) close(Watch);
}

bool TChipPeer::Start(TSessionHandler Handler, TWireModel Wire, const TChipModel& Model) {
  if (Reader.joinable() || !Pty.Open(false)) return false;
  WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (WakeFd < 0) {
    Pty.CloseMaster();
    return false;
  }
  fcntl(Pty.Master(), F_SETFL, fcntl(Pty.Master(), F_GETFL) | O_NONBLOCK);
  Path = Pty.SlavePath();
  // Without the watch a slave closed and opened again before the reader looks is one session.
  Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Watch >= 0 && inotify_add_watch(Watch, Path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(Watch);
    Watch = -1;
  }
  OnSessionEnd = std::move(Handler);
  {
    std::lock_guard<std::mutex> g(Lock);
    Chip = TChipEmulator(Wire, Model);
  }
  Reader = std::thread([this] { Run(); });
  return true;
}

void TChipPeer::Stop() {
  {
    std::lock_guard<std::mutex> g(Lock);
    Stopping = true;
  }
  Wake();
  if (Reader.joinable()) Reader.join();
  std::lock_guard<std::mutex> g(Lock);
  Stopped = true;
  Changed.notify_all();
}

void TChipPeer::Wake() {
  if (WakeFd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
}

void TChipPeer::Run() {
  WakePromptly();
  pollfd fds[3] = {{Pty.Master(), POLLIN, 0}, {WakeFd, POLLIN, 0}, {Watch, POLLIN, 0}};
  for (;;) {
    bool open, idle;
    {
      std::unique_lock<std::mutex> g(Lock);
      if (Stopping) break;
      if (HangUpWanted && !MasterClosed) {
        CloseMasterLocked();
        g.unlock();
        EndSession(TChipClock::now());
        continue;
      }
      open = Open;
      // Nothing to read while stopped on purpose, after a hang-up, or at the reading limit.
      idle = Paused || MasterClosed || (open && ReadAllowanceLocked() == 0);
    }
    if (idle) {
      poll(&fds[1], 1, LineTimeoutMs());
    } else if (!open) {
      WatchSlave();  // what it has seen so far must not wake the wait below
      fds[0].revents = 0;
      poll(&fds[0], 1, 0);
      if ((fds[0].revents & POLLIN) || !(fds[0].revents & POLLHUP)) {
        // Characters waiting, or no hang-up any more: the slave has been opened.
        BeginSession();
        continue;
      }
      poll(&fds[1], 2, IdleProbeMs);
    } else {
      fds[2].revents = 0;
      poll(fds, 3, LineTimeoutMs());
      if (fds[0].revents || fds[2].revents) ReadOnce(true);
    }
    AdvanceLine();
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = read(WakeFd, &count, sizeof count);
    }
  }
  Drain();
}

// Reads what is there now. On EIO (no slave open any more) ends the session if AllowEnd.
// True while there may be more to read.
bool TChipPeer::ReadOnce(bool AllowEnd) {
  // Looked at just before the read, so that what it reads goes to the session it was written in.
  if (SlaveReopened()) {
    EndSession(TChipClock::now());
    BeginSession();
  }
  char buf[4096];
  std::size_t want;
  {
    std::lock_guard<std::mutex> g(Lock);
    want = std::min(sizeof buf, ReadAllowanceLocked());
  }
  if (want == 0) return false;
  ssize_t n = read(Pty.Master(), buf, want);
  TChipClock::time_point at = TChipClock::now();
  if (n > 0) {
    std::lock_guard<std::mutex> g(Lock);
    Chip.Feed(buf, static_cast<std::size_t>(n), at);
    if (Limit != lmNone && Chip.Session().Characters >= LimitChars) {
      if (Limit == lmPause) {
        Paused = true;
      } else {
        HangUpWanted = true;
      }
    }
    Changed.notify_all();
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (AllowEnd) EndSession(at);
  return false;
}

// Until the line next makes progress by itself; -1 (no time-out) while nothing is on it.
int TChipPeer::LineTimeoutMs() const {
  std::lock_guard<std::mutex> g(Lock);
  std::optional<TChipClock::time_point> next = Chip.NextChange();
  if (!next) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - TChipClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void TChipPeer::AdvanceLine() {
  std::lock_guard<std::mutex> g(Lock);
  std::optional<TChipClock::time_point> next = Chip.NextChange();
  TChipClock::time_point now = TChipClock::now();
  if (!next || *next > now) return;
  Chip.Advance(now);
  Changed.notify_all();
}

void TChipPeer::Drain() {
  bool open;
  WatchSlave();
  {
    std::lock_guard<std::mutex> g(Lock);
    // A hang-up due when the stop came still happens: the session ends hung up, as it was to.
    if (HangUpWanted && !MasterClosed) CloseMasterLocked();
    if (!Open && !MasterClosed) {
      // A slave that wrote and closed between two looks is still a session.
      pollfd p{Pty.Master(), POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) BeginSessionLocked();
    }
    open = Open && !MasterClosed;
  }
  if (open) {
    while (ReadOnce(false)) {
    }
  }
  EndSession(TChipClock::now());
}

// What the watch saw until now led to this session; only closes after it can end it.
void TChipPeer::BeginSession() {
  WatchSlave();
  std::lock_guard<std::mutex> g(Lock);
  BeginSessionLocked();
}

void TChipPeer::BeginSessionLocked() {
  Chip.BeginSession();
  Open = true;
  ClosedInSession = false;
  Changed.notify_all();
}

void TChipPeer::WatchSlave() {
  if (Watch < 0) return;
  bool open;
  {
    std::lock_guard<std::mutex> g(Lock);
    open = Open;
  }
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(Watch, buf, sizeof buf)) > 0) {
    for (const char* at = buf; at < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_OPEN) ++SlaveOpens;
      if ((event->mask & IN_CLOSE) && SlaveOpens > 0 && --SlaveOpens == 0 && open) ClosedInSession = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
}

bool TChipPeer::SlaveReopened() {
  WatchSlave();
  return ClosedInSession && SlaveOpens > 0;
}

void TChipPeer::EndSession(TChipClock::time_point At) {
  TChipSession ended;
  {
    std::lock_guard<std::mutex> g(Lock);
    if (!Open) return;
    Open = false;
    ClosedInSession = false;
    ended = Chip.EndSession(At);
    ended.HungUp = MasterClosed;
    if (FreshChips && ended.Characters > 0) Chip.NewChip();
    if (Limit == lmPause) {
      Limit = lmNone;
      Paused = false;
    }
  }
  // The handler has run by the time a waiter gets the session.
  if (OnSessionEnd) OnSessionEnd(ended);
  std::lock_guard<std::mutex> g(Lock);
  Unclaimed.push_back(std::move(ended));
  ++Ended;
  Changed.notify_all();
}

void TChipPeer::CloseMasterLocked() {
  Pty.CloseMaster();
  MasterClosed = true;
  HangUpWanted = false;
  Limit = lmNone;
  Changed.notify_all();
}

std::size_t TChipPeer::ReadAllowanceLocked() const {
  if (Limit == lmNone) return SIZE_MAX;
  std::size_t have = Chip.Session().Characters;
  return have >= LimitChars ? 0 : LimitChars - have;
}

std::optional<TChipSession> TChipPeer::WaitForSessionEnd(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(Lock);
  Changed.wait_for(g, Timeout, [this] { return !Unclaimed.empty() || Stopped; });
  if (Unclaimed.empty()) return std::nullopt;
  TChipSession s = std::move(Unclaimed.front());
  Unclaimed.pop_front();
  return s;
}

std::optional<TChipSession> TChipPeer::WaitForSessionEnd() {
  std::unique_lock<std::mutex> g(Lock);
  Changed.wait(g, [this] { return !Unclaimed.empty() || Stopped; });
  if (Unclaimed.empty()) return std::nullopt;
  TChipSession s = std::move(Unclaimed.front());
  Unclaimed.pop_front();
  return s;
}

bool TChipPeer::WaitForSessionStart(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(Lock);
  Changed.wait_for(g, Timeout, [this] { return Open || Stopped; });
  return Open;
}

bool TChipPeer::WaitUntil(const std::function<bool(const TChipSession&)>& Done, std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(Lock);
  return Changed.wait_for(g, Timeout, [&] { return Done(Chip.Session()); });
}

TChipSession TChipPeer::CurrentSession() const {
  std::lock_guard<std::mutex> g(Lock);
  return Chip.Session();
}

bool TChipPeer::InSession() const {
  std::lock_guard<std::mutex> g(Lock);
  return Open;
}

std::size_t TChipPeer::SessionsEnded() const {
  std::lock_guard<std::mutex> g(Lock);
  return Ended;
}

TChipMemory TChipPeer::Memory() const {
  std::lock_guard<std::mutex> g(Lock);
  return Chip.Memory();
}

void TChipPeer::Erase() {
  std::lock_guard<std::mutex> g(Lock);
  Chip.Erase();
}

void TChipPeer::FreshChipEachSession(bool On) {
  std::lock_guard<std::mutex> g(Lock);
  FreshChips = On;
}

void TChipPeer::StopReading() {
  std::lock_guard<std::mutex> g(Lock);
  Paused = true;
  Wake();
}

void TChipPeer::ResumeReading() {
  {
    std::lock_guard<std::mutex> g(Lock);
    Paused = false;
    if (Limit == lmPause) Limit = lmNone;
  }
  Wake();
}

void TChipPeer::StopReadingAfter(std::size_t Characters) {
  {
    std::lock_guard<std::mutex> g(Lock);
    Limit = lmPause;
    LimitChars = Characters;
  }
  Wake();
}

void TChipPeer::HangUp() {
  std::unique_lock<std::mutex> g(Lock);
  if (!Reader.joinable() || Stopping) return;
  HangUpWanted = true;
  Wake();
  Changed.wait(g, [this] { return MasterClosed || Stopped; });
}

void TChipPeer::HangUpAfter(std::size_t Characters) {
  {
    std::lock_guard<std::mutex> g(Lock);
    Limit = lmHangUp;
    LimitChars = Characters;
  }
  Wake();
}

bool TChipPeer::HungUp() const {
  std::lock_guard<std::mutex> g(Lock);
  return MasterClosed;
}
