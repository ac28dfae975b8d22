// velmora's command line from the command-line library alone, without the window's.
#include "app/CommandLine.h"
#include "app/SignalShutdown.h"

int main(int argc, char* argv[]) {
  CatchStopSignals();
  return RunCommandLine(argc, argv);
}
