#pragma once
// velmora's command line, which needs no display:
//
//   velmora program [options] FILE   check the whole file, then program the chip from it
//   velmora check [options] FILE     check the file as a run does and say what it would write
//   velmora ports                    the serial devices present and what COM1 to COM9 stand for
//
// Called with at least one argument; velmora without any, or with a FILE alone, opens the window.
#include <string>

int RunCommandLine(int argc, char* argv[]);

// Whether a lone argument is a file for the window (velmora FILE, as the desktop entry starts it)
// rather than a command: no option, no command, and a path that exists or looks like one (a
// slash or a dot), so that a mistyped command is still said to be one.
bool IsWindowFile(const std::string& Argument);
