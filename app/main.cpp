#include <QApplication>

#include "SignalShutdown.h"
#include "TForm1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));

  TForm1 form;
  TSignalShutdown shutdown([&form] {
    form.Shutdown();
    QApplication::quit();
  });
  // A tool window does not count as a last window, so its closing ends the program here.
  QObject::connect(&form, &TForm1::Closed, &application, &QApplication::quit);
  form.show();
  return QApplication::exec();
}
