#include <QApplication>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/TForm1.h"

int main(int argc, char* argv[]) {
  // Any argument is the command line, which needs no display.
  if (argc > 1) return RunCommandLine(argc, argv);
  QApplication application(argc, argv);
  // The settings file is ~/.config/velmora/velmora.conf; the desktop entry's id ties the window
  // to its taskbar entry and icon.
  QApplication::setOrganizationName(QStringLiteral("velmora"));
  QApplication::setApplicationName(QStringLiteral("velmora"));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.velmora.Velmora"));

  TForm1 form;
  return RunVelmora(form, application);
}
