#pragma once
// Who opened, wrote and closed which file, in the order it happened, whatever process did it:
// inotify's events on a few named files. It tells a test that a program has opened its port or
// its HEX file, whether anything reached the port, and, with a mark of the test's own among them,
// what came before what.
#include <chrono>
#include <map>
#include <string>
#include <vector>

class TOpenWatch {
 public:
  enum eKind { Opened, Written, Closed };
  struct TEvent {
    std::string Name;
    eKind Kind;
  };

  TOpenWatch();
  ~TOpenWatch();
  TOpenWatch(const TOpenWatch&) = delete;
  TOpenWatch& operator=(const TOpenWatch&) = delete;

  // False if Path cannot be watched. Name is what its events are called.
  bool Watch(const std::string& Name, const std::string& Path);
  // Waits until Name has been opened, at most Timeout.
  bool WaitForOpen(const std::string& Name, std::chrono::milliseconds Timeout);
  // Every event so far, in order.
  const std::vector<TEvent>& Events();
  // Where the first event of that kind on Name is among Events(), or -1.
  int First(const std::string& Name, eKind Kind);
  // Where the last event on Name is, or -1.
  int Last(const std::string& Name);

 private:
  void Read(int TimeoutMs);
  int Fd = -1;
  std::map<int, std::string> Names;  // by watch descriptor
  std::vector<TEvent> Seen;
};
