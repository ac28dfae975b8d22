#include "app/Application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/ErrorBox.h"
#include "app/SignalShutdown.h"
#include "app/TForm1.h"
#include "platform/Display.h"

namespace {

const char* const NoDisplayMessage =
    "velmora: no display: the window needs a desktop session; use 'velmora program FILE' from a "
    "terminal, or 'velmora --help'";

// While Qt connects to the display: what it says is held back, and a fatal message (it ends the
// program with abort() when no platform can start) becomes the program's own one line and status.
std::vector<QString> Held;
void HoldWhileConnecting(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage);
    std::fflush(stderr);
    std::_Exit(1);  // nothing of the half-made application is to be cleaned up
  }
  Held.push_back(qFormatLogMessage(Type, Context, Message));
}

int NoDisplay() {
  std::fprintf(stderr, "%s\n", NoDisplayMessage);
  return 1;
}

}  // namespace

int RunWindow(int& argc, char* argv[], const QString& HexFile) {
  if (!platform::NoDisplayReason().empty()) return NoDisplay();
  const QtMessageHandler previous = qInstallMessageHandler(HoldWhileConnecting);
  QApplication application(argc, argv);
  qInstallMessageHandler(previous);
  for (const QString& message : Held) std::fprintf(stderr, "%s\n", qUtf8Printable(message));
  Held.clear();
  // The settings file is ~/.config/velmora/velmora.conf; the desktop entry's id ties the window
  // to its taskbar entry and icon.
  QApplication::setOrganizationName(QStringLiteral("velmora"));
  QApplication::setApplicationName(QStringLiteral("velmora"));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.velmora.Velmora"));

  TForm1 form;
  form.Session.Serial1.SetErrorDialog(ShowErrorBox);
  if (!HexFile.isEmpty()) form.PreselectHexFile(HexFile);
  return RunVelmora(form, application);
}

int RunVelmora(TForm1& Form, QApplication& Application) {
  // Idle or running, the window ends with the signal, as the command line does; a run is stopped
  // first, its cycle let run and the port closed, and what the chip holds said.
  int stoppedBy = 0;
  TSignalShutdown shutdown([&](int Signal) {
    stoppedBy = Signal;
    if (Form.RunInProgress()) {
      Form.Shutdown();
      std::fprintf(stderr, "velmora: %s\n", Form.Session.Progress().StoppedText().c_str());
    }
    QApplication::quit();
  });
  if (const int signal = StopSignal()) return 128 + signal;  // not even shown
  // The program ends when its window closes, whatever else is on screen then.
  QObject::connect(&Form, &TForm1::Closed, &Application, &QApplication::quit);
  Form.show();
  const int status = QApplication::exec();
  return stoppedBy != 0 ? 128 + stoppedBy : status;
}
