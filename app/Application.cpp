#include "app/Application.h"

#include <QApplication>

#include "app/SignalShutdown.h"
#include "app/TForm1.h"

int RunVelmora(TForm1& Form, QApplication& Application) {
  TSignalShutdown shutdown([&Form](int) {
    Form.Shutdown();
    QApplication::quit();
  });
  // The program ends when its window closes, whatever else is on screen then.
  QObject::connect(&Form, &TForm1::Closed, &Application, &QApplication::quit);
  Form.show();
  return QApplication::exec();
}
