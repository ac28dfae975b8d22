#include "app/CommandLine.h"

#include <sys/stat.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CommandLineRun.h"
#include "app/LogCommand.h"
#include "app/ProgrammerSession.h"
#include "app/Settings.h"
#include "platform/LastError.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/PrintableText.h"
#include "platform/SerialDevices.h"
#include "platform/TermiosDriver.h"
#include "programming/HexCheck.h"

namespace {

enum : int { ExitOk = 0, ExitFileError = 1, ExitUsage = 2, ExitSerialError = 3 };

const char* const CommandNames[] = {"program", "check", "erase", "ports", "log"};

const char* const Commands =
    "Commands:\n"
    "  program [options] FILE  check the whole HEX file, then program the chip from it\n"
    "  check [options] FILE    check the file as a run does; say what a run would write\n"
    "  erase [--port P]        erase the whole chip, code protection and data EEPROM too\n"
    "  ports                   list the serial devices and what COM1 to COM9 stand for\n"
    "  log [options]           list the runs the ledger recorded (--series, --since, --csv)\n"
    "  FILE                    open the window; its first Start writes FILE\n"
    "Without a command, the window opens.\n";

const char* const Environment =
    "Environment:\n"
    "  VELMORA_COM1 ... VELMORA_COM9\n"
    "      the device COM1 to COM9 stand for, before the one chosen in the window and the\n"
    "      default /dev/ttyS0 to /dev/ttyS8\n";

const char* const ExitStatus =
    "Exit status:\n"
    "  0      Programming Complete, Erase Complete (check: a run would write the file)\n"
    "  1      File Error\n"
    "  2      usage error, or a configuration word the options do not settle\n"
    "  3      Serial Error\n"
    "  4      the ledger cannot be used\n"
    "  128+N  stopped by signal N, the port closed first (130 SIGINT, 143 SIGTERM, 129 SIGHUP)\n";

int Usage(const QString& Problem) {
  std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", Problem.toLocal8Bit().constData());
  return ExitUsage;
}

// The options as --help lists them, from the options themselves.
std::string HelpText(const QList<QCommandLineOption>& Options) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const QCommandLineOption& o : Options) {
    std::string names;
    for (const QString& name : o.names()) {
      if (!names.empty()) names += ", ";
      names += (name.size() == 1 ? "-" : "--") + name.toStdString();
    }
    if (!o.valueName().isEmpty()) names += " " + o.valueName().toStdString();
    width = std::max(width, names.size());
    rows.emplace_back(names, o.description().toStdString());
  }
  std::string text =
      "Usage: velmora [COMMAND [options] FILE | FILE]\n"
      "Programs a PIC16F84 through a serial programming adapter.\n\n";
  text += Commands;
  text += "\nOptions:\n";
  for (const auto& [names, description] : rows) {
    text += "  " + names + std::string(width - names.size() + 2, ' ') + description + "\n";
  }
  text +=
      "Without --osc, --cp, --pwrt or --wdt, program writes the file's configuration word when it\n"
      "holds one; code protection only with --cp or --config-from-file. --cp alone writes a file's\n"
      "word that turns protection on.\n";
  return text + "\n" + Environment + "\n" + ExitStatus;
}

std::string Hex(unsigned Value, int Digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", Digits, Value);
  return text;
}

std::string Ranges(const std::vector<TWordRange>& Ranges) {
  std::string text;
  for (const TWordRange& r : Ranges) {
    if (!text.empty()) text += ", ";
    text += Hex(static_cast<unsigned>(r.First), 3);
    if (r.Last != r.First) text += "-" + Hex(static_cast<unsigned>(r.Last), 3);
  }
  return text;
}

int Check(const std::string& Path, const TFuses& Fuses, bool FusesGiven, bool OnlyCP) {
  THexFile file;
  if (!file.Open(Path)) {
    std::fprintf(stderr, "velmora: %s\n", platform::FileMessage(Path, 0, file.ErrorReason()).c_str());
    return ExitFileError;
  }
  const THexCheck check = CheckHexFile(file);
  if (!check.Passed) {
    std::fprintf(stderr, "velmora: %s\n", platform::FileMessage(Path, check.Line, check.Why).c_str());
    return ExitFileError;
  }
  std::printf("%s: %d lines, a run would write:\n", platform::DisplayName(Path).c_str(), check.Lines);
  std::printf("  program words: %d%s%s\n", check.Words, check.Words ? " at " : "", Ranges(check.Ranges).c_str());
  std::string ids;
  for (const auto& [word, value] : check.IdWords) ids += " " + Hex(word, 4) + "=" + Hex(value, 4);
  std::printf("  ID locations:%s\n", ids.empty() ? " none" : ids.c_str());
  std::string eeprom;
  for (const auto& [address, value] : check.EepromBytes) eeprom += " " + std::to_string(address) + "=" + Hex(value, 2);
  std::printf("  data EEPROM:%s\n", eeprom.empty() ? " none" : eeprom.c_str());
  // As `program` takes it: the file's word unless fuse options replace it.
  const uint16_t given = ConfigurationWord(Fuses);
  if (!check.ConfigWord) {
    std::printf("  configuration word from the options: %s; the file holds none\n", ConfigurationText(given).c_str());
  } else if (WritesFilesWord(FusesGiven, OnlyCP, check.ConfigWord)) {
    // As `program` would refuse it without the option that asks for it.
    const std::optional<TFuses> fuses = FusesOf(*check.ConfigWord);
    const char* refused = !fuses                ? "; program writes it only with --config-from-file"
                          : fuses->CP && !OnlyCP ? "; program writes it only with --config-from-file or --cp alone"
                                               : "";
    std::printf("  configuration word from the file: %s%s\n", ConfigurationText(*check.ConfigWord).c_str(), refused);
  } else {
    std::printf("  configuration word from the options: %s; the file's, not written: %s\n", ConfigurationText(given).c_str(),
                *check.ConfigWord == given ? "the same" : ConfigurationText(*check.ConfigWord).c_str());
  }
  std::printf("  %zu messages, %llu characters, %s\n", check.Plan.Steps.size(),
              static_cast<unsigned long long>(check.Characters()), TProgrammerSession::RunLength(check.Plan).c_str());
  std::printf("  with --erase: %s\n", TProgrammerSession::EraseFirstSummary(check).c_str());
  return ExitOk;
}

// Opening a port raises DTR and RTS for a moment, and /dev/ttyS* may be the machine's console.
std::string Openable(const platform::TPortDevice& Device) {
  if (!Device) return "";
  if (platform::IsMachineSerialPort(Device.Path)) return "not tried";
  if (platform::TTermiosDriver().OpenPath(Device.Path)) return "can be opened";
  const int code = platform::GetLastError();
  std::string text = "cannot be opened: " + platform::ShortPortFailure(code);
  if (code == EACCES || code == EPERM) text += " (" + platform::PermissionAdvice(Device.Path) + ")";
  return text;
}

std::string Padded(const std::string& Text, std::size_t Width) {
  const std::size_t columns = platform::DisplayWidth(Text);
  return Text + std::string(Width > columns ? Width - columns : 0, ' ');
}

int Ports(const platform::TPortMap& Map) {
  std::printf("Serial devices:\n");
  const auto devices = platform::ListSerialDevices();
  if (devices.empty()) std::printf("  none found\n");
  std::size_t pathWidth = 0;
  for (const auto& d : devices) pathWidth = std::max(pathWidth, platform::DisplayWidth(platform::DisplayName(d.Path)));
  for (const auto& d : devices) {
    const std::string path = platform::DisplayName(d.Path);
    if (d.ById.empty()) {
      std::printf("  %s\n", path.c_str());
    } else {
      std::printf("  %s  %s\n", Padded(path, pathWidth).c_str(), platform::DisplayName(d.ById).c_str());
    }
  }
  std::printf("Ports:\n");
  struct TRow {
    std::string Name, Path, From, Openable;
  };
  std::vector<TRow> rows;
  std::size_t widths[2] = {0, 0};
  for (int n = 1; n <= 9; ++n) {
    const platform::TPortDevice device = Map.Resolve(n);
    TRow row{"COM" + std::to_string(n), platform::DisplayName(device.Path), "(" + device.From() + ")",
             Openable(device)};
    widths[0] = std::max(widths[0], platform::DisplayWidth(row.Path));
    widths[1] = std::max(widths[1], platform::DisplayWidth(row.From));
    rows.push_back(row);
  }
  for (const TRow& r : rows) {
    std::string line = "  " + r.Name + "  " + Padded(r.Path, widths[0]) + "  " +
                       (r.Openable.empty() ? r.From : Padded(r.From, widths[1]) + "  " + r.Openable);
    std::printf("%s\n", line.c_str());
  }
  return ExitOk;
}

}  // namespace

bool IsWindowFile(const std::string& Argument) {
  if (Argument.empty() || Argument[0] == '-') return false;
  for (const char* command : CommandNames) {
    if (Argument == command) return false;
  }
  struct stat st {};
  return Argument.find_first_of("/.") != std::string::npos || stat(Argument.c_str(), &st) == 0;
}

int RunCommandLine(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

  QCommandLineParser parser;
  const QCommandLineOption port({"p", "port"}, "1 to 9 for COM1 to COM9, anything else a device path; default 1", "P",
                                "1");
  const QCommandLineOption osc("osc", "oscillator: RC, HS, XT or LP; default RC (see below)", "OSC", "RC");
  const QCommandLineOption cp("cp", "code protection on");
  const QCommandLineOption pwrt("pwrt", "power-up timer on");
  const QCommandLineOption wdt("wdt", "watchdog on");
  const QCommandLineOption fromFile("config-from-file", "write the file's configuration word, code protection too");
  const QCommandLineOption erase("erase", "erase the chip first (a protected chip takes nothing otherwise)");
  const QCommandLineOption quiet({"q", "quiet"}, "print only failures");
  // Qt's own help option would list options of its own (--help-all) that mean nothing here.
  const QCommandLineOption help({"h", "help"}, "show this help");
  const QCommandLineOption version({"v", "version"}, "show the version");
  const QCommandLineOption series("series", "log: only the runs of this series", "S");
  const QCommandLineOption since("since", "log: only the runs from DATE on (2025-03-01, 2025-03-01T14:30)", "DATE");
  const QCommandLineOption csv("csv", "log: CSV rather than a table");
  const QCommandLineOption ledger("ledger", "the ledger: a SQLite file or postgresql://[user@]host[:port]/dbname", "L");
  const QList<QCommandLineOption> all = {port, osc,    cp,    pwrt, wdt,  fromFile, erase,
                                         quiet, series, since, csv, ledger, help,   version};
  parser.addOptions(all);

  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  if (parser.isSet(help)) {
    std::fputs(HelpText(all).c_str(), stdout);
    return ExitOk;
  }
  if (parser.isSet(version)) {
    std::printf("velmora %s\n", VELMORA_VERSION);
    return ExitOk;
  }

  const QStringList arguments = parser.positionalArguments();
  if (arguments.isEmpty()) return Usage("no command given");
  const QString command = arguments.first();
  auto allowOnly = [&](std::initializer_list<const QCommandLineOption*> Allowed) -> QString {
    for (const QCommandLineOption* o : {&port, &osc, &cp, &pwrt, &wdt, &fromFile, &erase, &quiet, &series, &since, &csv, &ledger}) {
      if (!parser.isSet(*o) || std::find(Allowed.begin(), Allowed.end(), o) != Allowed.end()) continue;
      return QStringLiteral("--%1 does not go with %2").arg(o->names().constLast(), command);
    }
    return {};
  };

  TFuses fuses;
  const QString oscillator = parser.value(osc).toUpper();
  const QStringList oscillators = {"RC", "HS", "XT", "LP"};
  if (!oscillators.contains(oscillator)) return Usage("--osc takes RC, HS, XT or LP, not " + parser.value(osc));
  fuses.OscSelect = static_cast<int>(oscillators.indexOf(oscillator));
  fuses.CP = parser.isSet(cp);
  fuses.PWRT = parser.isSet(pwrt);
  fuses.WDT = parser.isSet(wdt);
  const bool fusesGiven = parser.isSet(osc) || fuses.CP || fuses.PWRT || fuses.WDT;
  const bool onlyCP = fuses.CP && !parser.isSet(osc) && !fuses.PWRT && !fuses.WDT;

  // The devices chosen for COM numbers in the window count here too.
  auto portMap = [] { return platform::TPortMap(TSettings().Values().ChosenDevices); };
  if (command == "ports") {
    if (arguments.size() != 1) return Usage("ports takes no file");
    if (const QString problem = allowOnly({}); !problem.isEmpty()) return Usage(problem);
    return Ports(portMap());
  }
  if (command == "log") {
    if (arguments.size() != 1) return Usage("log takes no file");
    if (const QString problem = allowOnly({&series, &since, &csv, &ledger}); !problem.isEmpty()) return Usage(problem);
    return LogCommand({parser.value(series).toStdString(), parser.value(since).toStdString(), parser.isSet(csv),
                       parser.value(ledger).toStdString()});
  }
  if (command != "program" && command != "check" && command != "erase") return Usage("unknown command " + command);
  std::string file;
  if (command == "erase") {
    if (arguments.size() != 1) return Usage("erase takes no file");
    if (const QString problem = allowOnly({&port, &quiet}); !problem.isEmpty()) return Usage(problem);
  } else {
    if (arguments.size() != 2) return Usage(command + " takes one FILE");
    file = arguments.at(1).toStdString();
  }

  if (command == "check") {
    if (const QString problem = allowOnly({&osc, &cp, &pwrt, &wdt}); !problem.isEmpty()) return Usage(problem);
    return Check(file, fuses, fusesGiven, onlyCP);
  }

  if (const QString problem = allowOnly({&port, &osc, &cp, &pwrt, &wdt, &fromFile, &erase, &quiet}); !problem.isEmpty())
    return Usage(problem);
  TProgramOptions options;
  options.File = file;
  options.Erase = parser.isSet(erase);
  options.FusesGiven = fusesGiven;
  options.OnlyCP = onlyCP;
  const std::string portArgument = parser.value(port).toStdString();
  if (const std::string problem = platform::PortArgumentProblem(portArgument); !problem.empty()) {
    return Usage(QString::fromStdString(problem));
  }
  options.Fuses = fuses;
  options.ConfigFromFile = parser.isSet(fromFile);
  options.Quiet = parser.isSet(quiet);
  if (options.ConfigFromFile && fusesGiven)
    return Usage("--config-from-file does not go with the fuse options");
  options.Port = portArgument;
  if (const int number = platform::PortArgumentNumber(portArgument)) {
    // A number goes to the run as the device it stands for, as the listing says.
    const platform::TPortDevice device = portMap().Resolve(number);
    if (!device) {
      std::fprintf(stderr, "velmora: Serial Error: %s; unset it, or set it to a device path such as /dev/ttyUSB0\n",
                   device.Problem.c_str());
      return ExitSerialError;
    }
    options.Port = device.Path;
  }
  return ProgramChip(options);
}
