#pragma once
// What a gang's round tells its user on standard error: on a terminal one line per socket (its
// port, status, address and time left), the block redrawn in place, each line fitting the
// terminal's width as it is at each draw; elsewhere a line per socket for each change of status.
// Failures always; with Quiet nothing else.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TGangProgress {
 public:
  using TClock = std::chrono::steady_clock;
  // Ports are the sockets' ports as the lines name them, socket 1 first.
  TGangProgress(std::FILE* Out, bool Terminal, bool Quiet, std::vector<std::string> Ports);

  // Sockets are numbered from 1.
  // The socket's run has begun; by its plan it takes Duration.
  void Begin(int Socket, std::chrono::nanoseconds Duration, TClock::time_point Now);
  void Status(int Socket, const std::string& Text, TClock::time_point Now);
  void Address(int Socket, const std::string& Text, TClock::time_point Now);
  // One more message has gone; the rest of the run takes TimeLeft.
  void Sent(int Socket, std::chrono::nanoseconds TimeLeft, TClock::time_point Now);
  // The socket's run is over, with its last status: no time is left.
  void Ended(int Socket, const std::string& Text, TClock::time_point Now);
  // "socket 2 (COM2): Text" in a line of its own above the block; with Quiet only when Always, and
  // then as a failure is said ("velmora: socket 2 (COM2): Text").
  void Say(int Socket, const std::string& Text, bool Always);
  // A line of the round's own, above the block.
  void Line(const std::string& Text, bool Always);
  // The round is over: the block stays as it was last drawn, and what follows goes below it.
  void End();

  // The socket's line as drawn on a terminal Columns wide: always shorter than Columns.
  std::string SocketLine(int Socket, std::size_t Columns) const;
  // "socket 2 (COM2)"
  std::string Name(int Socket) const;

 private:
  struct TSocket {
    std::string Port;
    std::string Status;
    std::string Address;
    std::chrono::nanoseconds Left{0};
    bool Running = false;
  };
  TSocket& At(int Socket) { return Sockets.at(static_cast<std::size_t>(Socket - 1)); }
  const TSocket& At(int Socket) const { return Sockets.at(static_cast<std::size_t>(Socket - 1)); }
  void Draw(TClock::time_point Now);
  // Takes the block away, so that a line can stand where it was.
  void Lift();
  void Print(const std::string& Text);

  std::FILE* Out;
  bool Terminal;
  bool Quiet;
  std::vector<TSocket> Sockets;
  std::size_t PortWidth = 0;
  bool Shown = false;  // the block is on the screen, the cursor below it
  TClock::time_point LastDraw{};
};
