#pragma once
// The program's life as a window: started only where there is a display to show it in, then shown
// with its message loop running until the window closes, or until SIGTERM, SIGINT or SIGHUP ends a
// run (closing the port) and the program, with 128 + the signal.
class QApplication;
class QString;
class TForm1;

// velmora without a command: 1, with one line on standard error, where no display can be had.
// HexFile, when not empty, is where the file dialog starts.
int RunWindow(int& argc, char* argv[], const QString& HexFile);

int RunVelmora(TForm1& Form, QApplication& Application);
