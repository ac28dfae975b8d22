// velmora with its user's first two steps done for it, for the signal tests: the same window and
// the same message loop and signal handling as the program, the Start click made as soon as the
// loop runs and the file dialog answered with the HEX file named on the command line.
//
//   running-velmora HEXFILE     (the port through VELMORA_COM1, as for velmora)
//
// When the loop has ended, and before the window goes (which would close the port by itself), it
// prints what the ending left open and how far the run got, one "name value" line each.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/Application.h"
#include "app/SignalShutdown.h"
#include "app/TForm1.h"
#include "tests/faults/Descriptors.h"
#include "tests/support/AnsweringDialogs.h"
#include "tests/support/StopPhases.h"
#include "tests/support/WindowControls.h"

int main(int argc, char* argv[]) {
  CatchStopSignals();
  if (argc != 2) {
    std::fprintf(stderr, "usage: running-velmora HEXFILE\n");
    return 2;
  }
  const char* port = std::getenv("VELMORA_COM1");
  if (port == nullptr) {
    std::fprintf(stderr, "running-velmora: VELMORA_COM1 is not set\n");
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));

  TAnsweringDialogs dialogs;
  dialogs.HexFile = argv[1];
  TForm1 form(nullptr, TSettings::UserFile(), &dialogs);
  QTimer::singleShot(0, TWindowControls(form).LoadButt, &QPushButton::click);
  const int result = RunVelmora(form, application);

  std::printf("port-active %d\n", form.Session.Serial1.IsActive() ? 1 : 0);
  std::printf("timer-active %d\n", form.Session.Timer1.isActive() ? 1 : 0);
  std::printf("run-in-progress %d\n", form.RunInProgress() ? 1 : 0);
  std::printf("port-descriptors %d\n", faults::DescriptorsOn(std::string(port)));
  std::printf("file-descriptors %d\n", faults::DescriptorsOn(std::string(argv[1])));
  std::printf("words-written %d\n", static_cast<int>(form.Session.Progress().WordsWritten()));
  std::printf("cycles-sent %zu\n", stop_phases::CyclesSent(form.Session.Progress()));
  std::fflush(stdout);
  return result;
}
