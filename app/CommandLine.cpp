#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CommandLineRun.h"
#include "app/ProgrammerSession.h"
#include "app/Settings.h"
#include "platform/LastError.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/SerialDevices.h"
#include "platform/TermiosDriver.h"
#include "programming/HexCheck.h"

namespace {

enum : int { ExitOk = 0, ExitFileError = 1, ExitUsage = 2 };

const char* const Commands =
    "Commands:\n"
    "  program [options] FILE  check the whole HEX file, then program the chip from it\n"
    "  check [options] FILE    check the file as a run does; say what a run would write\n"
    "  ports                   list the serial devices and what COM1 to COM9 stand for\n"
    "Without a command, the window opens.";

int Usage(const QString& Problem) {
  std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", Problem.toLocal8Bit().constData());
  return ExitUsage;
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

int Check(const std::string& Path, const TFuses& Fuses) {
  THexFile file;
  if (!file.Open(Path)) {
    std::fprintf(stderr, "velmora: File Error: %s\n", file.ErrorReason().c_str());
    return ExitFileError;
  }
  const THexCheck check = CheckHexFile(file);
  if (!check.Passed) {
    std::fprintf(stderr, "velmora: File Error: %s\n", check.Reason.c_str());
    return ExitFileError;
  }
  std::printf("%s: %d lines, a run would write:\n", Path.c_str(), check.Lines);
  std::printf("  program words: %d%s%s\n", check.Words, check.Words ? " at " : "", Ranges(check.Ranges).c_str());
  std::string ids;
  for (const auto& [word, value] : check.IdWords) ids += " " + Hex(word, 4) + "=" + Hex(value, 4);
  std::printf("  ID locations:%s\n", ids.empty() ? " none" : ids.c_str());
  std::string eeprom;
  for (const auto& [address, value] : check.EepromBytes) eeprom += " " + std::to_string(address) + "=" + Hex(value, 2);
  std::printf("  data EEPROM:%s\n", eeprom.empty() ? " none" : eeprom.c_str());
  const uint16_t given = ConfigurationWord(Fuses);
  std::printf("  configuration word from the options: %s\n", ConfigurationText(given).c_str());
  if (check.ConfigWord) {
    std::printf("  the file's configuration word, not written: %s%s\n", ConfigurationText(*check.ConfigWord).c_str(),
                *check.ConfigWord == given ? ", the same" : "");
  } else {
    std::printf("  the file holds no configuration word\n");
  }
  const std::chrono::duration<double> time = check.Plan.Duration(TProgrammerSession::CharacterTime());
  std::printf("  %zu messages, %llu characters, a run of about %.1f s\n", check.Plan.Steps.size(),
              static_cast<unsigned long long>(check.Characters()), time.count());
  return ExitOk;
}

// Opening a port raises DTR and RTS for a moment, and /dev/ttyS* may be the machine's console.
std::string Openable(const std::string& Path) {
  if (platform::IsMachineSerialPort(Path)) return "not tried";
  if (platform::TTermiosDriver().OpenPath(Path)) return "can be opened";
  const int code = platform::GetLastError();
  std::string text = "cannot be opened: " + platform::ShortPortFailure(code);
  if (code == EACCES || code == EPERM) text += " (sudo adduser $USER dialout, then log in again)";
  return text;
}

int Ports() {
  std::printf("Serial devices:\n");
  const auto devices = platform::ListSerialDevices();
  if (devices.empty()) std::printf("  none found\n");
  for (const auto& d : devices) {
    std::printf("  %s%s%s\n", d.Path.c_str(), d.ById.empty() ? "" : "  ", d.ById.c_str());
  }
  std::printf("Ports:\n");
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "COM" + std::to_string(n);
    const std::string variable = "VELMORA_" + name;
    const std::string path = platform::PortDevicePath(name).value_or("");
    const char* from = std::getenv(variable.c_str()) ? variable.c_str()
                       : platform::ChosenDevice(n)   ? "chosen in the window"
                                                     : "default";
    std::printf("  %s  %-24s (%s)  %s\n", name.c_str(), path.c_str(), from, Openable(path).c_str());
  }
  return ExitOk;
}

}  // namespace

int RunCommandLine(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Programs a PIC16F84 through a serial programming adapter.\n\n") +
                                   QString::fromLatin1(Commands));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption port({"p", "port"}, "Port 1 to 9 (COM1 to COM9), or a device path. Default 1.", "P", "1");
  const QCommandLineOption osc("osc", "Oscillator: RC, HS, XT or LP. Default RC.", "OSC", "RC");
  const QCommandLineOption cp("cp", "Code protection on.");
  const QCommandLineOption pwrt("pwrt", "Power-up timer on.");
  const QCommandLineOption wdt("wdt", "Watchdog on.");
  const QCommandLineOption fromFile("config-from-file", "Write the file's configuration word instead of the options'.");
  const QCommandLineOption quiet({"q", "quiet"}, "Print only failures.");
  parser.addOptions({port, osc, cp, pwrt, wdt, fromFile, quiet});
  parser.addPositionalArgument("command", "program, check or ports.", "COMMAND");
  parser.addPositionalArgument("file", "The Intel HEX file (program and check).", "[FILE]");

  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return ExitOk;
  }
  if (parser.isSet(version)) {
    std::printf("velmora %s\n", VELMORA_VERSION);
    return ExitOk;
  }

  // The devices chosen for COM numbers in the window count here too.
  LoadChosenDevices();
  const QStringList arguments = parser.positionalArguments();
  if (arguments.isEmpty()) return Usage("no command given");
  const QString command = arguments.first();
  auto allowOnly = [&](std::initializer_list<const QCommandLineOption*> Allowed) -> QString {
    for (const QCommandLineOption* o : {&port, &osc, &cp, &pwrt, &wdt, &fromFile, &quiet}) {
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

  if (command == "ports") {
    if (arguments.size() != 1) return Usage("ports takes no file");
    if (const QString problem = allowOnly({}); !problem.isEmpty()) return Usage(problem);
    return Ports();
  }
  if (command != "program" && command != "check") return Usage("unknown command " + command);
  if (arguments.size() != 2) return Usage(command + " takes one FILE");
  const std::string file = arguments.at(1).toStdString();

  if (command == "check") {
    if (const QString problem = allowOnly({&osc, &cp, &pwrt, &wdt}); !problem.isEmpty()) return Usage(problem);
    return Check(file, fuses);
  }

  TProgramOptions options;
  options.File = file;
  options.Port = parser.value(port).toStdString();
  const bool digits = !options.Port.empty() && options.Port.find_first_not_of("0123456789") == std::string::npos;
  if (digits && (options.Port.size() != 1 || options.Port[0] == '0')) return Usage("--port takes 1 to 9 or a device path");
  if (options.Port.empty()) return Usage("--port takes 1 to 9 or a device path");
  options.Fuses = fuses;
  options.ConfigFromFile = parser.isSet(fromFile);
  options.Quiet = parser.isSet(quiet);
  if (options.ConfigFromFile && (parser.isSet(osc) || fuses.CP || fuses.PWRT || fuses.WDT))
    return Usage("--config-from-file does not go with the fuse options");
  return ProgramChip(options);
}
