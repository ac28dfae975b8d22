// velmora-sim: simulated PIC16F84s (or other chips of its family), each with its programming
// adapter, on pseudo-terminals.
//
//   velmora-sim [--chip NAME] [--instant] [--once] [--hex-out PATH] [--ports N] [--fresh-chip]
//               [--hang-up PORT:N]... [-- COMMAND [ARG...]]
//   velmora-sim --help | --version
//
// Prints "VELMORA_COMn=<slave path>" for each of its N ports (1 by default) as its first lines.
// After each session (a port opened, used and closed) it prints what that port's chip holds as an
// Intel HEX file on standard output and a summary on standard error (the port with more than one,
// the chip's number with --fresh-chip, faults, erases, writes a code-protected chip ignored, words
// written beyond its memory onto its own, whether the chip is left protected, a hang-up), and
// writes the HEX to a file if asked: PATH itself for one port and one chip, otherwise with the
// port's and the chip's numbers before its extension (out-port2-chip3.hex). --chip takes PIC16F84
// (the default), PIC16F84A, PIC16F83 or PIC16C84, with or without the PIC, for every port.
// --fresh-chip puts a blank chip in the socket after every session that carried characters.
// --hang-up closes that port's master once a session has carried N characters, as an adapter
// pulled out; a hung-up pty is gone and takes no more sessions. With a COMMAND it runs it with
// VELMORA_COM1 to VELMORA_COMn set to the ptys and ends when it ends, with its exit status;
// otherwise it runs until SIGINT or SIGTERM, or, with --once, until every port has had a session.
//
// The adapter's line takes its time as at 1200 baud 7N1 (7.5 ms a character) and each Begin
// Programming the chip's cycle (20 ms, 8 ms on the 16F84A, 10 ms on the 16C84), which every command
// after it must wait out: closing the port while characters are still on the line, or inside a
// cycle, loses them, as the adapter's power goes with the port. --instant makes the line and the
// chip take no time.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/ChipHex.h"
#include "emulator/ChipPeer.h"

extern char** environ;

namespace {

constexpr int MaxPorts = 8;

void Usage(std::ostream& Out) {
  Out << "usage: velmora-sim [--chip NAME] [--instant] [--once] [--hex-out PATH] [--ports N] [--fresh-chip]\n"
         "                   [--hang-up PORT:N]... [-- COMMAND [ARG...]]\n"
         "       velmora-sim --help | --version\n";
}

// A decimal number of digits alone (no sign, no spaces), or nothing.
std::optional<unsigned long> Number(const std::string& Text) {
  if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoul(Text);
}

// "1 fault", "2 faults".
std::string Counted(std::size_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// Label: "session 2", "port 2, session 1, chip 1", ...
void Summary(const std::string& Label, const TChipModel& Chip, const TChipSession& Session) {
  std::fprintf(stderr, "velmora-sim: %s (%s): %s, %zu lost at the close, %s written, ", Label.c_str(),
               std::string(Chip.Name).c_str(),
               Counted(Session.Characters, "character", "characters").c_str(), Session.CharactersLost,
               Counted(Session.ProgramWords.size(), "program word", "program words").c_str());
  if (Session.ConfigWritten) {
    std::fprintf(stderr, "configuration word 0x%04X\n", Session.ConfigWord);
  } else {
    std::fprintf(stderr, "configuration word not written\n");
  }
  if (Session.HungUp) {
    std::fprintf(stderr, "velmora-sim: hung up after %s, as an adapter pulled out: the port takes no more sessions\n",
                 Counted(Session.Characters, "character", "characters").c_str());
  }
  std::string counts;
  for (unsigned code = 0; code < Session.CommandCounts.size(); ++code) {
    if (Session.CommandCounts[code] == 0) continue;
    if (!counts.empty()) counts += ", ";
    counts += ChipCommandName(static_cast<std::uint8_t>(code)) + " " + std::to_string(Session.CommandCounts[code]);
  }
  std::fprintf(stderr, "velmora-sim: commands: %s\n", counts.empty() ? "none" : counts.c_str());
  for (const auto& e : Session.Erases) {
    std::chrono::duration<double> at = e.Done - Session.Messages.front().Started;
    std::fprintf(stderr, "velmora-sim: %s, %.3f s into the session\n", e.Describe().c_str(), at.count());
  }
  if (!Session.AliasedWrites.empty()) {
    const auto& [address, word] = *Session.AliasedWrites.begin();
    std::fprintf(stderr,
                 "velmora-sim: %s at addresses beyond the %s's %d words landed on its own words, over what they "
                 "held (the first at 0x%04X, on 0x%04X)\n",
                 Counted(Session.AliasedWrites.size(), "program word", "program words").c_str(),
                 std::string(Chip.Name).c_str(), Chip.ProgramWords, address, word);
  }
  if (Session.IgnoredWrites > 0) {
    std::fprintf(stderr, "velmora-sim: %s ignored: the chip is code-protected\n",
                 Counted(Session.IgnoredWrites, "write", "writes").c_str());
  }
  if (Session.MemoryAtEnd.Protected()) {
    std::fprintf(stderr, "velmora-sim: the chip is left code-protected (configuration word 0x%04X)\n",
                 Session.MemoryAtEnd.Config);
  }
  if (Session.Faults.empty()) {
    std::fprintf(stderr, "velmora-sim: no faults\n");
    return;
  }
  std::fprintf(stderr, "velmora-sim: %s\n", Counted(Session.Faults.size(), "fault", "faults").c_str());
  for (const auto& f : Session.Faults) std::fprintf(stderr, "velmora-sim:   %s\n", f.Describe().c_str());
}

// Where a chip's HEX goes: PATH itself when there is one port and one chip; otherwise the port's
// and the chip's numbers go before the extension, so that no chip overwrites another's file.
std::string HexOutPath(const std::string& Path, int Port, bool NamePort, std::size_t Chip, bool NameChip) {
  if (!NamePort && !NameChip) return Path;
  std::filesystem::path path(Path);
  std::string name = path.stem().string();
  if (NamePort) name += "-port" + std::to_string(Port);
  if (NameChip) name += "-chip" + std::to_string(Chip);
  return (path.parent_path() / (name + path.extension().string())).string();
}

// Replaces the file in one step, so a reader never sees half of it.
bool WriteHex(const std::string& Path, const std::string& Hex) {
  std::string temp = Path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << Hex;
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), Path.c_str()) == 0;
}

// Sessions of every port, in the order they ended, for the one thread that reports them: the
// peers' readers never wait on standard output, which would hold up the line of the next session.
class TEndedSessions {
 public:
  explicit TEndedSessions(std::size_t Senders) : Open(Senders) {}
  void Push(int Port, TChipSession Session) {
    std::lock_guard<std::mutex> g(Lock);
    Ended.push_back({Port, std::move(Session)});
    Changed.notify_one();
  }
  // A sender has no more.
  void Done() {
    std::lock_guard<std::mutex> g(Lock);
    --Open;
    Changed.notify_one();
  }
  // The next session ended, or nothing once every sender is done and all are taken.
  std::optional<std::pair<int, TChipSession>> Next() {
    std::unique_lock<std::mutex> g(Lock);
    Changed.wait(g, [this] { return !Ended.empty() || Open == 0; });
    if (Ended.empty()) return std::nullopt;
    auto next = std::move(Ended.front());
    Ended.pop_front();
    return next;
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::pair<int, TChipSession>> Ended;
  std::size_t Open;
};

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  bool freshChip = false;
  int ports = 1;
  std::map<int, std::size_t> hangUps;  // port -> characters
  TWireModel wire = TWireModel::OverPty();
  const TChipModel* chip = &DefaultChip();
  std::string hexOut;
  std::vector<char*> command;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--once") {
      once = true;
    } else if (arg == "--instant") {
      wire = TWireModel::Instant();
    } else if (arg == "--fresh-chip") {
      freshChip = true;
    } else if (arg == "--chip" && i + 1 < argc) {
      chip = FindChip(argv[++i]);
      if (!chip) {
        std::fprintf(stderr, "velmora-sim: --chip %s: not a chip this programmer takes; give %s\n", argv[i],
                     ChipNames().c_str());
        return 2;
      }
    } else if (arg == "--ports" && i + 1 < argc) {
      auto n = Number(argv[++i]);
      if (!n || *n < 1 || *n > MaxPorts) {
        std::fprintf(stderr, "velmora-sim: --ports %s: give 1 to %d\n", argv[i], MaxPorts);
        return 2;
      }
      ports = static_cast<int>(*n);
    } else if (arg == "--hang-up" && i + 1 < argc) {
      std::string value = argv[++i];
      std::size_t colon = value.find(':');
      auto port = Number(value.substr(0, colon));
      auto after = colon == std::string::npos ? std::nullopt : Number(value.substr(colon + 1));
      if (!port || *port < 1 || *port > MaxPorts || !after || *after < 1) {
        std::fprintf(stderr,
                     "velmora-sim: --hang-up %s: give the port and the characters after which it hangs up, as "
                     "2:500 (port 1 to %d, at least 1 character)\n",
                     value.c_str(), MaxPorts);
        return 2;
      }
      if (!hangUps.emplace(static_cast<int>(*port), *after).second) {
        std::fprintf(stderr, "velmora-sim: --hang-up %s: port %lu already hangs up\n", value.c_str(), *port);
        return 2;
      }
    } else if (arg == "--hex-out" && i + 1 < argc) {
      hexOut = argv[++i];
    } else if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    } else if (arg == "--help") {
      Usage(std::cout);
      return 0;
    } else if (arg == "--version") {
      std::cout << "velmora-sim " VELMORA_VERSION "\n";
      return 0;
    } else {
      Usage(std::cerr);
      return 2;
    }
  }
  if (!hangUps.empty() && hangUps.rbegin()->first > ports) {
    std::fprintf(stderr, "velmora-sim: --hang-up %d:%zu: there is no port %d (--ports %d)\n", hangUps.rbegin()->first,
                 hangUps.rbegin()->second, hangUps.rbegin()->first, ports);
    return 2;
  }

  // Signals go to the waiter thread below; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Port n is peers[n - 1]. Each peer's chip and fault are set before its pty exists, so that no
  // opening can come before them.
  std::vector<std::unique_ptr<TChipPeer>> peers;
  for (int port = 1; port <= ports; ++port) {
    auto peer = std::make_unique<TChipPeer>();
    peer->FreshChipEachSession(freshChip);
    if (auto h = hangUps.find(port); h != hangUps.end()) peer->HangUpAfter(h->second);
    if (!peer->Start({}, wire, *chip)) {
      std::fprintf(stderr, "velmora-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
      return 1;
    }
    peers.push_back(std::move(peer));
  }
  auto variable = [](int Port) { return "VELMORA_COM" + std::to_string(Port); };
  for (int port = 1; port <= ports; ++port) {
    std::printf("%s=%s\n", variable(port).c_str(), peers[port - 1]->SlavePath().c_str());
  }
  std::fflush(stdout);

  pid_t child = -1;
  if (!command.empty()) {
    for (int port = 1; port <= ports; ++port) setenv(variable(port).c_str(), peers[port - 1]->SlavePath().c_str(), 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    command.push_back(nullptr);
    int err = posix_spawnp(&child, command[0], nullptr, &attr, command.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
      std::fprintf(stderr, "velmora-sim: cannot run %s: %s\n", command[0], std::strerror(err));
      return 1;
    }
  }

  int status = 0;
  std::thread waiter([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (child > 0) {
        if (sig != SIGCHLD) {
          kill(child, SIGTERM);
          continue;
        }
        int ws = 0;
        if (waitpid(child, &ws, WNOHANG) != child) continue;
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      } else if (sig == SIGCHLD) {
        continue;
      }
      for (auto& peer : peers) peer->Stop();
      return;
    }
  });

  TEndedSessions ended(peers.size());
  std::vector<std::thread> senders;
  for (int port = 1; port <= ports; ++port) {
    senders.emplace_back([&, port] {
      while (auto session = peers[port - 1]->WaitForSessionEnd()) ended.Push(port, std::move(*session));
      ended.Done();
    });
  }

  std::vector<int> sessions(peers.size(), 0);
  int portsDone = 0;  // ports that have had a session, for --once
  while (auto next = ended.Next()) {
    const auto& [port, session] = *next;
    int number = ++sessions[port - 1];
    std::string hex = ChipMemoryHex(session.MemoryAtEnd);
    std::fputs(hex.c_str(), stdout);
    std::fflush(stdout);
    std::string label = "session " + std::to_string(number);
    if (ports > 1) label = "port " + std::to_string(port) + ", " + label;
    if (freshChip) label += ", chip " + std::to_string(session.ChipNumber);
    Summary(label, *chip, session);
    if (!hexOut.empty()) {
      std::string path = HexOutPath(hexOut, port, ports > 1, session.ChipNumber, freshChip);
      if (!WriteHex(path, hex)) std::fprintf(stderr, "velmora-sim: cannot write %s\n", path.c_str());
    }
    if (once && number == 1 && ++portsDone == ports) break;
  }

  // After --once the waiter is still waiting. A command is let finish on its own (it has just
  // closed the port, and may be about to report how its run went); without one, end as a SIGTERM
  // would.
  if (child <= 0) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  for (auto& sender : senders) sender.join();
  return status;
}
