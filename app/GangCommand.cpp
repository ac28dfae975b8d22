/*
 * Turns a comma-separated --port argument into a gang's sockets and runs one round of them.
 * GangPorts resolves COM numbers through the port map and refuses empty entries and devices named
 * twice. ProgramGang builds the progress view and a TGangRound, routes signals to the round and
 * plays every socket from the same file. It then sorts each socket's end into written, failed,
 * stopped and unrecorded lists. These give the per-chip JSON objects, the summary line and the
 * exit status.
 */
#include "app/GangCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <cstdio>
#include <filesystem>

#include "app/ExitStatus.h"
#include "app/GangProgress.h"
#include "app/GangRound.h"
#include "app/ProgrammerSession.h"
#include "app/RunReport.h"
#include "app/SignalShutdown.h"
#include "platform/PrintableText.h"
#include "platform/TermiosDriver.h"

namespace {

// Two names for one device: the same path once links are followed, or the same character device.
bool SameDevice(const std::string& A, const std::string& B) {
  // The error_code overload keeps a path that cannot be resolved from throwing.
  std::error_code ignored;
  if (std::filesystem::weakly_canonical(A, ignored) == std::filesystem::weakly_canonical(B, ignored)) return true;
  // Two unrelated paths can still be nodes of one character device; then their st_rdev values
  // match.
  struct stat a {}, b {};
  return stat(A.c_str(), &a) == 0 && stat(B.c_str(), &b) == 0 && S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) &&
         a.st_rdev == b.st_rdev;
}

// Socket numbers as a JSON array for the summary's written, failed and stopped fields.
QJsonArray Numbers(const std::vector<int>& Values) {
  QJsonArray array;
  for (int value : Values) array.append(value);
  return array;
}

}  // namespace

// A nonzero number means the argument was a COM number, so "2" is shown as COM2; a path is shown
// as given.
std::string GangPortLabel(const TGangPort& Port) {
  const int number = platform::PortArgumentNumber(Port.Name);
  return number ? "COM" + std::to_string(number) : Port.Name;
}

// Singular for one socket: {3} gives "socket 3", {1,2,3,4} gives "sockets 1 to 4".
std::string GangSockets(const std::vector<int>& Numbers) {
  return (Numbers.size() == 1 ? "socket " : "sockets ") + SocketList(Numbers);
}

// One comma is enough, so "1," counts as a list and GangPorts then refuses its empty second
// socket.
bool IsPortList(const std::string& Argument) { return Argument.find(',') != std::string::npos; }

// The argument is walked comma by comma, socket numbers counting from 1. The first problem returns
// at once, with the ports parsed so far. Device starts as the name itself and is replaced only for
// a COM number.
TGangPorts GangPorts(const std::string& Argument, const platform::TPortMap& Map) {
  TGangPorts result;
  const std::string shown = platform::DisplayName(Argument);
  std::size_t from = 0;
  for (int socket = 1;; ++socket) {
    const std::size_t comma = Argument.find(',', from);
    const std::string name = Argument.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // An empty name comes from a leading, trailing or doubled comma: "1,,2" stops at socket 2.
    if (name.empty()) {
      result.UsageProblem = "--port " + shown + ": socket " + std::to_string(socket) +
                            " names no port; give COM numbers (1 to 9) or device paths, separated by commas";
      return result;
    }
    TGangPort port{name, name};
    // A COM number the map cannot resolve is a serial problem, not a usage one, and names the
    // socket and number.
    if (const int number = platform::PortArgumentNumber(name)) {
      const platform::TPortDevice device = Map.Resolve(number);
      if (!device) {
        result.SerialProblem = "socket " + std::to_string(socket) + " (COM" + std::to_string(number) +
                               "): " + device.Problem + "; unset it, or set it to a device path such as /dev/ttyUSB0";
        return result;
      }
      port.Device = device.Path;
    }
    // Each new device is checked against every earlier socket. If COM1 maps to /dev/ttyUSB0,
    // "1,/dev/ttyUSB0" is refused as sockets 1 and 2 being one device.
    for (std::size_t other = 0; other < result.Ports.size(); ++other) {
      if (!SameDevice(result.Ports[other].Device, port.Device)) continue;
      result.UsageProblem = "--port " + shown + ": sockets " + std::to_string(other + 1) + " and " +
                            std::to_string(socket) + " are one device, " + platform::DisplayName(port.Device) +
                            "; give each socket a port of its own";
      return result;
    }
    result.Ports.push_back(std::move(port));
    // The last name has no comma after it.
    if (comma == std::string::npos) return result;
    from = comma + 1;
  }
}

// Consecutive numbers are grouped by a step of exactly one. {1,2,3,4} gives "1 to 4"; {1,2,4} has
// a run of only two, giving "1, 2 and 4"; {1,2,3,5,6} gives "1 to 3, 5 and 6".
std::string SocketList(const std::vector<int>& Sockets) {
  // Runs of three or more read as a range; the rest one by one.
  std::vector<std::string> items;
  for (std::size_t i = 0; i < Sockets.size();) {
    std::size_t end = i + 1;
    while (end < Sockets.size() && Sockets[end] == Sockets[end - 1] + 1) ++end;
    if (end - i >= 3) {
      items.push_back(std::to_string(Sockets[i]) + " to " + std::to_string(Sockets[end - 1]));
    } else {
      for (std::size_t k = i; k < end; ++k) items.push_back(std::to_string(Sockets[k]));
    }
    i = end;
  }
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // " and " joins the last item, ", " every earlier one.
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

int ProgramGang(const TGangOptions& Options, ledger::TLedger& Ledger) {
  std::vector<std::string> labels;
  for (const TGangPort& port : Options.Ports) labels.push_back(GangPortLabel(port));
  // The block is redrawn in place only when standard error is a terminal.
  TGangProgress view(stderr, isatty(STDERR_FILENO) == 1, Options.Quiet, labels);
  TGangRound round(Options.Ports, view, Ledger, "program", "'velmora program --erase'",
                   [](const std::string& Device) { return platform::DeviceDriver(Device); });
  // The program then ends with the round; one after the round has ended leaves its status.
  TSignalShutdown shutdown([&round](int Signal) { round.StopBy(Signal); });
  // Every socket plays the file's own plan, with no reserved number.
  std::vector<TSocketPlay> plays;
  for (int socket = 1; socket <= static_cast<int>(Options.Ports.size()); ++socket) {
    plays.push_back({socket, PlanOf(Options.File), std::nullopt});
  }
  // Play runs its own event loop and returns only when the round is over.
  const TRoundResult result = round.Play(Options.File, plays, Options.Fuses, Options.Erase);
  // End leaves the block as last drawn, so the lines below follow it.
  view.End();

  std::vector<int> written, failed, stopped, unrecorded;
  // Plays were made in socket order, so index k is socket k + 1.
  for (std::size_t k = 0; k < result.Sockets.size(); ++k) {
    const int socket = static_cast<int>(k + 1);
    const TSocketRun& run = result.Sockets[k];
    if (!run.Ended) continue;  // closed again with nothing sent: no chip of its own to tell of
    // The defaults cover the SerialError and Shutdown ends: a Serial Error, exit 3.
    eOutcome outcome = eOutcome::SerialError;
    int exit = ExitSerialError;
    switch (run.How) {
      // A chip written but not recorded still counts as written; only its outcome and exit become
      // the ledger's (4).
      case eRunEnd::Complete:
        outcome = run.RecordFailure.empty() ? eOutcome::Complete : eOutcome::LedgerError;
        exit = run.RecordFailure.empty() ? ExitComplete : ExitLedger;
        written.push_back(socket);
        break;
      case eRunEnd::Stopped:
        outcome = eOutcome::Stopped;
        exit = ExitStoppedBy(result.StoppedBy);
        stopped.push_back(socket);
        break;
      case eRunEnd::SerialError:
      case eRunEnd::Shutdown:
        failed.push_back(socket);
        break;
    }
    // Unrecorded is tallied apart from how the run ended, for the summary's ledger clause.
    if (!run.RecordFailure.empty()) unrecorded.push_back(socket);
    if (!Options.Json) continue;
    const TProgrammerSession& session = round.Socket(socket).Session();
    // Each chip object starts from the common Report fields and adds its own socket, port, device
    // and record state.
    QJsonObject report = Options.Report;
    report["kind"] = "chip";  // as a batch's lines are told apart
    report["socket"] = socket;
    report["port"] = QString::fromStdString(Options.Ports[k].Name);
    report["device"] = QString::fromStdString(Options.Ports[k].Device);
    report["recorded"] = run.RecordFailure.empty();
    if (!run.RecordFailure.empty()) report["record_failure"] = QString::fromStdString(run.RecordFailure);
    run_report::AddRun(report, session.Progress(), run.Duration);
    run_report::AddOutcome(report, outcome, RunStatusText(session.Status()), run.Said, exit);
    run_report::Print(report, true);
  }

  eOutcome outcome = eOutcome::Complete;
  int exit = ExitComplete;
  std::string said;
  // Not begun: either a signal kept the round from starting, or a port failed and every socket was
  // closed again.
  if (!result.Began) {
    if (result.StoppedBy != 0) {
      outcome = eOutcome::Stopped;
      exit = ExitStoppedBy(result.StoppedBy);
      said = "stopped before the round began: nothing sent";
    } else {
      outcome = eOutcome::SerialError;
      exit = ExitSerialError;
      // Each socket that could not be opened has said why.
      said = "no chip written: " + GangSockets(failed) + " could not be opened";
      view.Line("velmora: " + said, true);
    }
  } else {
    // Parts are joined with "; ", for example "sockets 1 to 3 written; socket 4 failed".
    std::vector<std::string> parts;
    if (!written.empty()) parts.push_back(GangSockets(written) + " written");
    if (!failed.empty()) parts.push_back(GangSockets(failed) + " failed");
    if (!stopped.empty()) parts.push_back(GangSockets(stopped) + " stopped");
    for (std::size_t i = 0; i < parts.size(); ++i) said += (i > 0 ? "; " : "") + parts[i];
    if (!unrecorded.empty()) said += "; " + GangSockets(unrecorded) + " not recorded in the ledger";
    // A signal outranks a serial failure, which outranks a ledger failure, for both outcome and
    // exit.
    if (result.StoppedBy != 0) {
      outcome = eOutcome::Stopped;
      exit = ExitStoppedBy(result.StoppedBy);
    } else if (!failed.empty()) {
      outcome = eOutcome::SerialError;
      exit = ExitSerialError;
    } else if (!unrecorded.empty()) {
      outcome = eOutcome::LedgerError;
      exit = ExitLedger;
    }
    // The round's summary line is hidden by -q, while the could-not-open line above is always
    // said.
    view.Line(said, false);
  }
  if (Options.Json) {
    // The summary takes its command from Report so it matches the chip objects.
    QJsonObject summary{{"kind", "summary"},
                        {"command", Options.Report["command"]},
                        {"sockets", static_cast<int>(Options.Ports.size())},
                        {"written", Numbers(written)},
                        {"failed", Numbers(failed)},
                        {"stopped", Numbers(stopped)}};
    run_report::AddOutcome(summary, outcome, "", said, exit);
    run_report::Print(summary, true);
  }
  return exit;
}
