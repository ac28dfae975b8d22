#pragma once
// The program's life after start-up: shows the window and runs the message loop until the window
// closes, or until SIGTERM, SIGINT or SIGHUP ends a run (closing the port) and the program.
class QApplication;
class TForm1;

int RunVelmora(TForm1& Form, QApplication& Application);
