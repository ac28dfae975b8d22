#include <QApplication>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/TForm1.h"

int main(int argc, char* argv[]) {
  // Any argument is the command line, which needs no display.
  if (argc > 1) return RunCommandLine(argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));

  TForm1 form;
  return RunVelmora(form, application);
}
