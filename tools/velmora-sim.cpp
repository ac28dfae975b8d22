// velmora-sim: a simulated PIC16F84 (or another chip of its family) with its programming adapter,
// on a pseudo-terminal.
//
//   velmora-sim [--chip NAME] [--instant] [--once] [--hex-out PATH] [-- COMMAND [ARG...]]
//   velmora-sim --help | --version
//
// Prints "VELMORA_COM1=<slave path>" as its first line. After each session (the port opened, used
// and closed) it prints what the chip holds as an Intel HEX file on standard output and a summary
// on standard error (the chip, faults, erases, writes a code-protected chip ignored, words written
// beyond its memory onto its own, and whether the chip is left protected), and writes the HEX to
// PATH if asked. --chip takes PIC16F84 (the default), PIC16F84A, PIC16F83 or PIC16C84, with or
// without the PIC. With a COMMAND it runs it with
// VELMORA_COM1 set to the pty and ends when it ends, with its exit status; otherwise it runs until
// SIGINT or SIGTERM, or after the first session with --once.
//
// The adapter's line takes its time as at 1200 baud 7N1 (7.5 ms a character) and each Begin
// Programming the chip's cycle (20 ms, 8 ms on the 16F84A, 10 ms on the 16C84), which every command
// after it must wait out: closing the port while
// characters are still on the line, or inside a cycle, loses them, as the adapter's power goes
// with the port. --instant makes the line and the chip take no time.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/ChipHex.h"
#include "emulator/ChipPeer.h"

extern char** environ;

namespace {

void Usage(std::ostream& Out) {
  Out << "usage: velmora-sim [--chip NAME] [--instant] [--once] [--hex-out PATH] [-- COMMAND [ARG...]]\n"
         "       velmora-sim --help | --version\n";
}

// "1 fault", "2 faults".
std::string Counted(std::size_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

void Summary(int Number, const TChipModel& Chip, const TChipSession& Session) {
  std::fprintf(stderr, "velmora-sim: session %d (%s): %s, %zu lost at the close, %s written, ", Number,
               std::string(Chip.Name).c_str(),
               Counted(Session.Characters, "character", "characters").c_str(), Session.CharactersLost,
               Counted(Session.ProgramWords.size(), "program word", "program words").c_str());
  if (Session.ConfigWritten) {
    std::fprintf(stderr, "configuration word 0x%04X\n", Session.ConfigWord);
  } else {
    std::fprintf(stderr, "configuration word not written\n");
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

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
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
    } else if (arg == "--chip" && i + 1 < argc) {
      chip = FindChip(argv[++i]);
      if (!chip) {
        std::fprintf(stderr, "velmora-sim: --chip %s: not a chip this programmer takes; give %s\n", argv[i],
                     ChipNames().c_str());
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

  // Signals go to the waiter thread below; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  TChipPeer peer;
  if (!peer.Start({}, wire, *chip)) {
    std::fprintf(stderr, "velmora-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("VELMORA_COM1=%s\n", peer.SlavePath().c_str());
  std::fflush(stdout);

  pid_t child = -1;
  if (!command.empty()) {
    setenv("VELMORA_COM1", peer.SlavePath().c_str(), 1);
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
      peer.Stop();
      return;
    }
  });

  int number = 0;
  while (auto session = peer.WaitForSessionEnd()) {
    std::string hex = ChipMemoryHex(session->MemoryAtEnd);
    std::fputs(hex.c_str(), stdout);
    std::fflush(stdout);
    Summary(++number, *chip, *session);
    if (!hexOut.empty() && !WriteHex(hexOut, hex)) {
      std::fprintf(stderr, "velmora-sim: cannot write %s\n", hexOut.c_str());
    }
    if (once) break;
  }

  // After --once the waiter is still waiting. A command is let finish on its own (it has just
  // closed the port, and may be about to report how its run went); without one, end as a SIGTERM
  // would.
  if (child <= 0) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return status;
}
