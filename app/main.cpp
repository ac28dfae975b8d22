#include <QApplication>

#include "app/Application.h"
#include "app/TForm1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));

  TForm1 form;
  return RunVelmora(form, application);
}
