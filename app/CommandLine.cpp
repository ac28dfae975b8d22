#include "app/CommandLine.h"

#include <sys/stat.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CheckCommand.h"
#include "app/CommandLineRun.h"
#include "app/ExitStatus.h"
#include "app/PortsCommand.h"
#include "app/Settings.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"

namespace {

const char* const CommandNames[] = {"program", "check", "erase", "ports"};

const char* const Commands =
    "Commands:\n"
    "  program [options] FILE  check the whole HEX file, then program the chip from it\n"
    "  check [options] FILE    check the file as a run does; say what a run would write\n"
    "  erase [--port P]        erase the whole chip, code protection and data EEPROM too\n"
    "  ports                   list the serial devices and what COM1 to COM9 stand for\n"
    "  FILE                    open the window, its file dialog at FILE\n"
    "Without a command, the window opens.\n";

const char* const Environment =
    "Environment:\n"
    "  VELMORA_COM1 ... VELMORA_COM9\n"
    "      the device COM1 to COM9 stand for, before the one chosen in the window and the\n"
    "      default /dev/ttyS0 to /dev/ttyS8\n";

const char* const ExitStatuses =
    "Exit status:\n"
    "  0      Programming Complete, Erase Complete (check: a run would write the file)\n"
    "  1      File Error\n"
    "  2      usage error, or a configuration word the options do not settle\n"
    "  3      Serial Error\n"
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
      "holds one; code protection only with --cp or --config-from-file.\n";
  return text + "\n" + Environment + "\n" + ExitStatuses;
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
  const QCommandLineOption port({"p", "port"}, "port 1 to 9 (COM1 to COM9) or a device path; default 1", "P", "1");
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
  const QList<QCommandLineOption> all = {port, osc, cp, pwrt, wdt, fromFile, erase, quiet, help, version};
  parser.addOptions(all);

  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  if (parser.isSet(help)) {
    std::fputs(HelpText(all).c_str(), stdout);
    return ExitComplete;
  }
  if (parser.isSet(version)) {
    std::printf("velmora %s\n", VELMORA_VERSION);
    return ExitComplete;
  }

  const QStringList arguments = parser.positionalArguments();
  if (arguments.isEmpty()) return Usage("no command given");
  const QString command = arguments.first();
  auto allowOnly = [&](std::initializer_list<const QCommandLineOption*> Allowed) -> QString {
    for (const QCommandLineOption* o : {&port, &osc, &cp, &pwrt, &wdt, &fromFile, &erase, &quiet}) {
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

  // The devices chosen for COM numbers in the window count here too.
  auto portMap = [] { return platform::TPortMap(TSettings().Values().ChosenDevices); };
  if (command == "ports") {
    if (arguments.size() != 1) return Usage("ports takes no file");
    if (const QString problem = allowOnly({}); !problem.isEmpty()) return Usage(problem);
    return ListPorts(portMap());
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
    return CheckFile(file, fuses, fusesGiven);
  }

  TProgramOptions options;
  options.File = file;
  options.Erase = parser.isSet(erase);
  options.FusesGiven = fusesGiven;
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
  if (portArgument.size() == 1) {
    // A number goes to the run as the device it stands for, as the listing says.
    const platform::TPortDevice device = portMap().Resolve(portArgument[0] - '0');
    if (!device) {
      std::fprintf(stderr, "velmora: Serial Error: %s; unset it, or set it to a device path such as /dev/ttyUSB0\n",
                   device.Problem.c_str());
      return ExitSerialError;
    }
    options.Port = device.Path;
  }
  return ProgramChip(options);
}
