/*
 * Parses velmora's command line with Qt's parser, answers --help and --version itself, then
 * dispatches on the first positional argument. ports and log go straight to their commands, check
 * goes to CheckFile, and program, batch and erase go to ProgramChip or BatchChips, an empty file
 * meaning erase. Before dispatch, allowOnly rejects options that do not belong to the command, the
 * fuse options or --config become one TFuses, and the chip comes from --chip, the window's
 * remembered choice or the default. Every usage error prints to stderr and returns ExitUsage; once
 * JsonCommand is set it also prints a JSON outcome.
 */
#include "app/CommandLine.h"

#include <sys/stat.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/BatchCommand.h"
#include "app/CheckCommand.h"
#include "app/CommandLineRun.h"
#include "app/ExitStatus.h"
#include "app/GangCommand.h"
#include "app/LogCommand.h"
#include "app/PortsCommand.h"
#include "app/RunReport.h"
#include "app/Settings.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/PrintableText.h"
#include "programming/ChipModel.h"
#include "programming/Configuration.h"

namespace {

// Only IsWindowFile reads this list, so that a lone command word is never taken for a file;
// RunCommandLine compares the command by its own string tests, and the two must be kept in step by
// hand.
const char* const CommandNames[] = {"program", "batch", "check", "erase", "ports", "log"};

// Printed by HelpText between the usage lines and the option table.
const char* const Commands =
    "Commands:\n"
    "  program [options] FILE  check the whole HEX file, then program the chip from it\n"
    "  batch [options] FILE    check the file once, then program chip after chip, a line of input\n"
    "                          (Enter) before each, each with its own serial number (--serial)\n"
    "  check [options] FILE    check the file as a run does; say what a run would write\n"
    "  erase [--port P] [--chip NAME] [--ledger L]\n"
    "                          erase the whole chip, code protection and data EEPROM too\n"
    "  ports                   list the serial devices and what COM1 to COM9 stand for\n"
    "  log [options]           list the runs the ledger recorded (--series, --since, --csv)\n"
    "  FILE                    open the window; its first Start writes FILE\n"
    "Without a command, the window opens.\n";

const char* const Environment =
    "Environment:\n"
    "  VELMORA_COM1 ... VELMORA_COM9\n"
    "      the device COM1 to COM9 stand for, before the one chosen in the window and the\n"
    "      default /dev/ttyS0 to /dev/ttyS8\n";

// Fixed text: the numbers here are written out by hand, not read from the ExitStatus constants, so
// a changed constant needs this text changed too.
const char* const ExitStatuses =
    "Exit status:\n"
    "  0      Programming Complete, Erase Complete (check: a run would write the file)\n"
    "  1      File Error\n"
    "  2      usage error (an unknown --chip or --config name too), or a configuration word the\n"
    "         options do not settle; batch: a series the ledger holds with other values, a serial\n"
    "         number that does not fit its place\n"
    "  3      Serial Error\n"
    "  4      the ledger cannot be used\n"
    "         (before a run: nothing is written; after a complete one: its record is not)\n"
    "  128+N  stopped by signal N, the port closed first (130 SIGINT, 143 SIGTERM, 129 SIGHUP)\n";

// Set once the command is known to print its outcome as JSON: a usage error is one too.
std::string JsonCommand;

// A failure before the command could begin, in the document it prints with --json.
void FailureReport(eOutcome Outcome, const std::string& Said, int ExitStatus) {
  // Empty until RunCommandLine sets it, which happens after ports, log and the unknown-command
  // test, and after the --osc check too; usage errors found before then print only their stderr
  // line.
  if (JsonCommand.empty()) return;
  QJsonObject report{{"command", QString::fromStdString(JsonCommand)}};
  // A batch prints objects a line each, the summary last.
  const bool batch = JsonCommand == "batch";
  // Batch output is a stream of line objects, so a failure that ends it early is marked as the
  // summary line a reader waits for.
  if (batch) report["kind"] = "summary";
  run_report::AddOutcome(report, Outcome, "", Said, ExitStatus);
  run_report::Print(report, batch);
}

int Usage(const QString& Problem) {
  // The problem goes out in the local 8-bit encoding, followed by the hint line, before any JSON
  // goes to standard output.
  std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", Problem.toLocal8Bit().constData());
  FailureReport(eOutcome::UsageError, Problem.toStdString(), ExitUsage);
  return ExitUsage;
}

// The options as --help lists them, from the options themselves.
std::string HelpText(const QList<QCommandLineOption>& Options) {
  // Rows are gathered first so that width holds the longest names column before any row is
  // written.
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const QCommandLineOption& o : Options) {
    std::string names;
    for (const QString& name : o.names()) {
      if (!names.empty()) names += ", ";
      // A one-letter name gets one dash: {"p", "port"} with value name P gives "-p, --port P".
      names += (name.size() == 1 ? "-" : "--") + name.toStdString();
    }
    if (!o.valueName().isEmpty()) names += " " + o.valueName().toStdString();
    width = std::max(width, names.size());
    rows.emplace_back(names, o.description().toStdString());
  }
  std::string text =
      "Usage: velmora [COMMAND [options] FILE | FILE]\n"
      "Programs a " + ChipNames() + " through a serial programming adapter.\n\n";
  text += Commands;
  text += "\nOptions:\n";
  for (const auto& [names, description] : rows) {
    // Pads every names column to width plus two spaces, e.g. width 20 and a 12-character "--chip
    // NAME" row get 10 spaces, so all descriptions start in one column.
    text += "  " + names + std::string(width - names.size() + 2, ' ') + description + "\n";
  }
  text +=
      "Without --config, --osc, --cp, --pwrt or --wdt, program writes the file's configuration word\n"
      "when it holds one; code protection only with --cp (or _CP_ON in --config) or\n"
      "--config-from-file. --cp alone writes a file's word that turns protection on. --config takes\n"
      "the names of the chip's gputils header joined by &, as __config does ('_XT_OSC & _WDT_OFF &\n"
      "_PWRTE_ON & _CP_OFF'), or a number (0x3FF1).\n"
      "The adapter cannot tell which chip it holds: without --chip, the chip last chosen in the\n"
      "window, else PIC16F84 (16F84A, PIC16F84A and pic16f84a alike).\n";
  return text + "\n" + Environment + "\n" + ExitStatuses;
}

}  // namespace

// Example: "progam" has no slash or dot and, when no such file exists, gives false, so it is
// reported as an unknown command; "board.hex" gives true even when absent.
bool IsWindowFile(const std::string& Argument) {
  if (Argument.empty() || Argument[0] == '-') return false;
  for (const char* command : CommandNames) {
    if (Argument == command) return false;
  }
  struct stat st {};
  // stat is reached only for a bare name with no slash or dot, which then counts as a file only if
  // something by that name exists.
  return Argument.find_first_of("/.") != std::string::npos || stat(Argument.c_str(), &st) == 0;
}

int RunCommandLine(int argc, char* argv[]) {
  // The organization and application names set the per-user locations Qt uses for settings and
  // data.
  QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

  QCommandLineParser parser;
  // Its default "1" makes an unset --port mean COM1.
  const QCommandLineOption port({"p", "port"},
                                "1 to 9 for COM1 to COM9, anything else a device path; default 1; program, batch: "
                                "several, separated by commas, a socket each (1,2,3,4)",
                                "P", "1");
  const QCommandLineOption chip("chip", QString::fromStdString("the chip in the socket: " + ChipNames()), "NAME");
  const QCommandLineOption config("config", "the configuration word, by the names of the chip's header", "EXPR");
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
  const QCommandLineOption series("series", "batch: its numbers' series (the file's name); log: only its runs", "S");
  const QCommandLineOption since("since", "log: only the runs from DATE on (2025-03-01, 2025-03-01T14:30)", "DATE");
  const QCommandLineOption csv("csv", "log: CSV rather than a table");
  const QCommandLineOption ledger("ledger", "the ledger: a SQLite file or postgresql://[user@]host[:port]/dbname", "L");
  const QCommandLineOption json("json", "one JSON document on standard output (batch: a line a chip, then a summary)");
  const QCommandLineOption count("count", "batch: end after N chips (without it, when the input ends or says q)", "N");
  const QCommandLineOption serial("serial", "batch, check: serial numbers from START, STEP apart (1 by default)",
                                  "START[:STEP]");
  const QCommandLineOption serialAt("serial-at", "where the number goes: eeprom:ADDR, id or program:ADDR (RETLW words)",
                                    "PLACE");
  const QCommandLineOption serialBytes("serial-bytes", "EEPROM bytes or RETLW words of the number: 1 to 4 (2)", "N");
  const QCommandLineOption serialFormat("serial-format", "le, be, bcd or ascii (le); for id, hex or bcd (hex)", "F");
  // The order of this list is the order --help prints the options in.
  const QList<QCommandLineOption> all = {port,  chip,   config, osc,    cp,     pwrt,   wdt,      fromFile,
                                         erase, quiet,  count,  serial, serialAt, serialBytes, serialFormat,
                                         series, since, csv,    ledger, json,   help,   version};
  parser.addOptions(all);

  // Unknown options and missing values fail here, before JsonCommand is set, so no JSON is printed
  // for them.
  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  // Help and version are answered before the command is looked at, so "velmora program --help"
  // prints help and exits 0.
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
  // Walks every option but help and version and names the first that is set yet not in Allowed;
  // the empty string means none. constLast is the long name: "--port", not "--p", for {"p",
  // "port"}.
  auto allowOnly = [&](std::initializer_list<const QCommandLineOption*> Allowed) -> QString {
    for (const QCommandLineOption* o : {&port, &chip, &config, &osc, &cp, &pwrt, &wdt, &fromFile, &erase, &quiet, &count,
                                        &serial, &serialAt, &serialBytes, &serialFormat, &series, &since, &csv, &ledger,
                                        &json}) {
      if (!parser.isSet(*o) || std::find(Allowed.begin(), Allowed.end(), o) != Allowed.end()) continue;
      return QStringLiteral("--%1 does not go with %2").arg(o->names().constLast(), command);
    }
    return {};
  };

  TFuses fuses;
  // --osc defaults to "RC", so an unset --osc still yields a valid index.
  const int oscillator = OscillatorIndex(parser.value(osc).toStdString());
  if (oscillator < 0) return Usage("--osc takes RC, HS, XT or LP, not " + parser.value(osc));
  fuses.OscSelect = oscillator;
  fuses.CP = parser.isSet(cp);
  fuses.PWRT = parser.isSet(pwrt);
  fuses.WDT = parser.isSet(wdt);
  // Counts --osc as given whenever it is set, even as "--osc RC", which equals the default.
  const bool optionFuses = parser.isSet(osc) || fuses.CP || fuses.PWRT || fuses.WDT;
  const bool fusesGiven = optionFuses || parser.isSet(config);
  const bool onlyCP = fuses.CP && !parser.isSet(osc) && !fuses.PWRT && !fuses.WDT;

  // The devices and the chip chosen in the window count here too; the file is read once, so that
  // one out of place is said once.
  std::optional<TRemembered> settings;
  // Reads the window's settings at most once, on first use, even when both portMap and chosenChip
  // need them.
  auto window = [&settings]() -> const TRemembered& {
    if (!settings) settings = TSettings().Values();
    return *settings;
  };
  auto portMap = [&] { return platform::TPortMap(window().ChosenDevices); };
  // The second member is the phrase appended to the chip's name in messages; FindChip's null for
  // an unknown name is handled after the command checks.
  auto chosenChip = [&]() -> std::pair<const TChipModel*, std::string> {
    if (parser.isSet(chip)) return {FindChip(parser.value(chip).toStdString()), "(--chip)"};
    if (const TChipModel* remembered = window().Chip) {
      return {remembered, "(as last chosen in the window; --chip names another)"};
    }
    return {&DefaultChip(), "(the default; --chip names another)"};
  };
  // ports and log return before JSON and chip handling, so --json and the fuse options reach
  // allowOnly and are refused for them.
  if (command == "ports") {
    if (arguments.size() != 1) return Usage("ports takes no file");
    if (const QString problem = allowOnly({}); !problem.isEmpty()) return Usage(problem);
    return ListPorts(portMap());
  }
  if (command == "log") {
    if (arguments.size() != 1) return Usage("log takes no file");
    if (const QString problem = allowOnly({&series, &since, &csv, &ledger}); !problem.isEmpty()) return Usage(problem);
    return LogCommand({parser.value(series).toStdString(), parser.value(since).toStdString(), parser.isSet(csv),
                       parser.value(ledger).toStdString()});
  }
  if (command != "program" && command != "batch" && command != "check" && command != "erase")
    return Usage("unknown command " + command);
  // From here on, usage errors are also printed as a JSON outcome.
  if (parser.isSet(json)) JsonCommand = command.toStdString();
  std::string file;
  // erase keeps file empty, which ProgramChip takes as the erase command.
  if (command == "erase") {
    if (arguments.size() != 1) return Usage("erase takes no file");
    if (const QString problem = allowOnly({&port, &chip, &quiet, &ledger, &json}); !problem.isEmpty()) return Usage(problem);
  } else {
    if (arguments.size() != 2) return Usage(command + " takes one FILE");
    file = arguments.at(1).toStdString();
  }

  // check allows neither --port nor --ledger: it opens no device and records nothing.
  if (command == "check") {
    if (const QString problem =
            allowOnly({&chip, &config, &osc, &cp, &pwrt, &wdt, &serial, &serialAt, &serialBytes, &serialFormat, &json});
        !problem.isEmpty()) {
      return Usage(problem);
    }
  }
  const auto [model, from] = chosenChip();
  // Reached only with --chip set, since the remembered and default chips are never null here.
  if (!model) return Usage("--chip " + parser.value(chip) + ": not a chip this tool programs; give " +
                           QString::fromStdString(ChipNames()));
  if (parser.isSet(config)) {
    if (optionFuses) return Usage("--config does not go with --osc, --cp, --pwrt or --wdt");
    if (parser.isSet(fromFile)) return Usage("--config does not go with --config-from-file");
    // The word must parse and also map back to TFuses; a word that parses but has no TFuses form
    // is refused with its decoded text.
    const TParsedConfiguration parsed = ParseConfiguration(*model, parser.value(config).toStdString());
    if (!parsed.Word) return Usage("--config: " + QString::fromStdString(parsed.Problem));
    const std::optional<TFuses> named = FusesOf(*model, *parsed.Word);
    if (!named) {
      return Usage("--config: " + QString::fromStdString(ConfigurationText(*model, *parsed.Word)) +
                   " cannot be written: this tool writes code protection all on or all off, and the bits that no "
                   "setting uses as 1");
    }
    // Replaces every fuse field; fusesGiven is already true, and onlyCP stays false since --cp
    // cannot be set alongside --config.
    fuses = *named;
  }
  // Parsed for program and erase as well, so a malformed --serial is reported before allowOnly
  // would refuse it for those commands.
  const TSerialParse placement = ParseSerialOptions({parser.value(serial).toStdString(), parser.value(serialAt).toStdString(),
                                                     parser.value(serialBytes).toStdString(),
                                                     parser.value(serialFormat).toStdString()},
                                                    *model);
  if (!placement.Error.empty()) return Usage(QString::fromStdString(placement.Error));
  const std::string chipText = std::string(model->Name) + " " + from;
  if (command == "check") {
    return CheckFile({file, model, chipText, fuses, fusesGiven, onlyCP, parser.isSet(json), placement.Placement});
  }

  const bool batch = command == "batch";
  std::initializer_list<const QCommandLineOption*> programs = {&port, &chip,  &config, &osc,    &cp,    &pwrt,
                                                                &wdt,  &fromFile, &erase, &quiet, &ledger, &json};
  std::initializer_list<const QCommandLineOption*> batches = {
      &port,  &chip,  &config, &osc,   &cp,     &pwrt,     &wdt,         &fromFile,     &erase,
      &quiet, &ledger, &json,  &count, &series, &serial,   &serialAt,    &serialBytes,  &serialFormat};
  if (const QString problem = allowOnly(batch ? batches : programs); !problem.isEmpty()) return Usage(problem);
  TBatchOptions options;
  if (batch) {
    if (parser.isSet(count)) {
      bool number = false;
      // "0", "-3" and "abc" are all refused; toInt reports non-numbers through number.
      options.Count = parser.value(count).toInt(&number);
      if (!number || options.Count < 1) return Usage("--count " + parser.value(count) + ": a number of chips, 1 or more");
    }
    if (parser.isSet(series) && !placement.Placement) return Usage("--series needs --serial START[:STEP]");
    options.Serial = placement.Placement;
    // Without --series, the series is derived from the file by DefaultSeries.
    options.Series = parser.isSet(series) ? parser.value(series).toStdString() : DefaultSeries(file);
    // An empty name counts only when serial numbers are written, e.g. --series "" with --serial
    // 100.
    if (options.Serial && options.Series.empty()) return Usage("--series needs a name");
  }
  options.File = file;
  options.Chip = model;
  options.ChipText = chipText;
  options.Erase = parser.isSet(erase);
  options.FusesGiven = fusesGiven;
  options.OnlyCP = onlyCP;
  const std::string portArgument = parser.value(port).toStdString();
  // Checked before anything is opened, so a malformed port argument is a usage error, not a Serial
  // Error.
  if (const std::string problem = platform::PortArgumentProblem(portArgument); !problem.empty()) {
    return Usage(QString::fromStdString(problem));
  }
  options.Fuses = fuses;
  options.ConfigFromFile = parser.isSet(fromFile);
  options.Quiet = parser.isSet(quiet);
  options.Json = parser.isSet(json);
  options.Ledger = parser.value(ledger).toStdString();
  if (options.ConfigFromFile && fusesGiven)
    return Usage("--config-from-file does not go with the fuse options");
  // PortName keeps the argument as typed for reports and the ledger; Port may be replaced below by
  // the device a COM number resolves to.
  options.PortName = options.Port = portArgument;
  // check never reaches here and erase is refused, so only program and batch run a gang.
  if (IsPortList(portArgument)) {
    if (command != "program" && !batch) return Usage("--port with several ports goes with program and batch only");
    const TGangPorts gang = GangPorts(portArgument, portMap());
    if (!gang.UsageProblem.empty()) return Usage(QString::fromStdString(gang.UsageProblem));
    // A port list that parses but names an unusable device exits 3 rather than 2.
    if (!gang.SerialProblem.empty()) {
      std::fprintf(stderr, "velmora: Serial Error: %s\n", gang.SerialProblem.c_str());
      FailureReport(eOutcome::SerialError, gang.SerialProblem, ExitSerialError);
      return ExitSerialError;
    }
    options.Sockets = gang.Ports;
    return batch ? BatchChips(options) : ProgramChip(options);
  }
  // Zero means the argument is a device path, used as it stands.
  if (const int number = platform::PortArgumentNumber(portArgument)) {
    // A number goes to the run as the device it stands for, as the listing says.
    const platform::TPortDevice device = portMap().Resolve(number);
    if (!device) {
      // The resolver's problem gets the way out appended, e.g. setting the COM variable to
      // /dev/ttyUSB0.
      const std::string reason = device.Problem + "; unset it, or set it to a device path such as /dev/ttyUSB0";
      std::fprintf(stderr, "velmora: Serial Error: %s\n", reason.c_str());
      FailureReport(eOutcome::SerialError, reason, ExitSerialError);
      return ExitSerialError;
    }
    options.Port = device.Path;
  }
  return batch ? BatchChips(options) : ProgramChip(options);
}
