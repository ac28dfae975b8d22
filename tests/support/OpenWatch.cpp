/*
 * Keeps a log of open, write and close events on watched files, read from a nonblocking inotify
 * descriptor, each under the name given to its watch. Read drains every pending event, after
 * waiting up to a timeout for the first. Events, First and Last read with no wait before
 * answering, so each sees what has arrived so far. The log only grows, so positions in it never
 * change, and comparing them orders events.
 */
#include "tests/support/OpenWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

TOpenWatch::TOpenWatch() : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TOpenWatch::~TOpenWatch() {
  if (Fd >= 0) close(Fd);
}

// Watching a path twice gives the same watch descriptor, so the later name replaces the earlier.
bool TOpenWatch::Watch(const std::string& Name, const std::string& Path) {
  if (Fd < 0) return false;
  const int wd = inotify_add_watch(Fd, Path.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE);
  if (wd < 0) return false;
  Names[wd] = Name;
  return true;
}

void TOpenWatch::Read(int TimeoutMs) {
  pollfd p{Fd, POLLIN, 0};
  if (poll(&p, 1, TimeoutMs) <= 0) return;
  alignas(inotify_event) char buffer[4096];
  // The descriptor is nonblocking, so the loop stops when the queue is empty and read fails.
  for (ssize_t n; (n = read(Fd, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const auto name = Names.find(event->wd);
      if (name != Names.end()) {
        // One event may carry more than one: an open comes first, a close last.
        if (event->mask & IN_OPEN) Seen.push_back({name->second, Opened});
        if (event->mask & IN_MODIFY) Seen.push_back({name->second, Written});
        if (event->mask & IN_CLOSE) Seen.push_back({name->second, Closed});
      }
      at += sizeof(inotify_event) + event->len;
    }
  }
}

bool TOpenWatch::WaitForOpen(const std::string& Name, std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (First(Name, Opened) >= 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // An event on another file wakes this early; the loop then checks again with the time left.
    Read(static_cast<int>(left.count()));
  }
}

const std::vector<TOpenWatch::TEvent>& TOpenWatch::Events() {
  Read(0);
  return Seen;
}

int TOpenWatch::First(const std::string& Name, eKind Kind) {
  const std::vector<TEvent>& events = Events();
  const auto it =
      std::find_if(events.begin(), events.end(), [&](const TEvent& E) { return E.Name == Name && E.Kind == Kind; });
  return it == events.end() ? -1 : static_cast<int>(it - events.begin());
}

int TOpenWatch::Last(const std::string& Name) {
  const std::vector<TEvent>& events = Events();
  for (std::size_t i = events.size(); i-- > 0;) {
    if (events[i].Name == Name) return static_cast<int>(i);
  }
  return -1;
}
