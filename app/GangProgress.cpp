#include "app/GangProgress.h"

#include <algorithm>

#include "app/RunProgress.h"
#include "platform/PrintableText.h"

namespace {

// Redrawn at most this often as messages go; a change of status is drawn at once.
constexpr auto DrawStep = std::chrono::milliseconds(100);
// The longest status text, so that the columns after it line up.
constexpr std::size_t StatusWidth = 20;
constexpr std::size_t AddressWidth = 6;

std::string Padded(std::string Text, std::size_t Width) {
  if (Text.size() < Width) Text.resize(Width, ' ');
  return Text;
}

}  // namespace

TGangProgress::TGangProgress(std::FILE* Out, bool Terminal, bool Quiet, std::vector<std::string> Ports)
    : Out(Out), Terminal(Terminal), Quiet(Quiet) {
  for (std::string& port : Ports) {
    TSocket socket;
    socket.Port = platform::DisplayName(port);
    PortWidth = std::max(PortWidth, platform::DisplayWidth(socket.Port));
    Sockets.push_back(std::move(socket));
  }
}

std::string TGangProgress::Name(int Socket) const { return "socket " + std::to_string(Socket) + " (" + At(Socket).Port + ")"; }

void TGangProgress::Begin(int Socket, std::chrono::nanoseconds Duration, TClock::time_point Now) {
  TSocket& socket = At(Socket);
  socket.Running = true;
  socket.Status.clear();
  socket.Address.clear();
  socket.Left = Duration;
  if (Terminal && !Quiet) Draw(Now);
}

void TGangProgress::Status(int Socket, const std::string& Text, TClock::time_point Now) {
  TSocket& socket = At(Socket);
  if (Text == socket.Status) return;
  socket.Status = Text;
  if (Quiet) return;
  if (Terminal) {
    Draw(Now);
  } else {
    Print(Name(Socket) + ": " + Text);
  }
}

void TGangProgress::Address(int Socket, const std::string& Text, TClock::time_point Now) {
  At(Socket).Address = Text;
  if (Terminal && !Quiet && Now - LastDraw >= DrawStep) Draw(Now);
}

void TGangProgress::Sent(int Socket, std::chrono::nanoseconds TimeLeft, TClock::time_point Now) {
  At(Socket).Left = TimeLeft;
  if (Terminal && !Quiet && Now - LastDraw >= DrawStep) Draw(Now);
}

void TGangProgress::Ended(int Socket, const std::string& Text, TClock::time_point Now) {
  TSocket& socket = At(Socket);
  socket.Running = false;
  socket.Status = Text;
  if (Terminal && !Quiet) Draw(Now);
}

void TGangProgress::Say(int Socket, const std::string& Text, bool Always) {
  if (Quiet && !Always) return;
  Print((Always ? "velmora: " : "") + Name(Socket) + ": " + Text);
}

void TGangProgress::Line(const std::string& Text, bool Always) {
  if (Quiet && !Always) return;
  Print(Text);
}

void TGangProgress::End() { Shown = false; }

std::string TGangProgress::SocketLine(int Socket, std::size_t Columns) const {
  const TSocket& socket = At(Socket);
  const std::string number = "socket " + std::to_string(Socket) + "  ";
  std::string rest = Padded(socket.Status, StatusWidth);
  if (!socket.Address.empty() || socket.Running) rest += "  " + Padded(platform::DisplayName(socket.Address), AddressWidth);
  if (socket.Running) rest += "  " + ClockText(socket.Left) + " left";
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  // The last column stays free: a terminal wraps a line that fills it. The port gives way first,
  // then the line's end.
  const std::size_t room = Columns > 0 ? Columns - 1 : 0;
  std::string line = number + Padded(socket.Port, PortWidth) + "  " + rest;
  if (platform::DisplayWidth(line) > room) line = number + rest;
  if (line.size() > room) line.resize(room);
  return line;
}

void TGangProgress::Draw(TClock::time_point Now) {
  // Back up to the block's first line and draw every line again, each cleared to its end. The
  // width is asked for at each draw, so a resized terminal gets lines that fit.
  const std::size_t columns = TerminalColumns(Out);
  if (Shown) std::fprintf(Out, "\033[%zuA", Sockets.size());
  for (std::size_t i = 0; i < Sockets.size(); ++i) {
    std::fprintf(Out, "\r%s\033[K\n", SocketLine(static_cast<int>(i + 1), columns).c_str());
  }
  std::fflush(Out);
  Shown = true;
  LastDraw = Now;
}

void TGangProgress::Lift() {
  if (!Shown) return;
  std::fprintf(Out, "\033[%zuA\r\033[J", Sockets.size());
  Shown = false;
}

void TGangProgress::Print(const std::string& Text) {
  const bool redraw = Shown;
  Lift();
  std::fprintf(Out, "%s\n", Text.c_str());
  std::fflush(Out);
  if (redraw) Draw(LastDraw);
}
