#pragma once
// velmora's command line, which needs no display:
//
//   velmora program [options] FILE   check the whole file, then program the chip from it
//   velmora check [options] FILE     check the file as a run does and say what it would write
//   velmora ports                    the serial devices present and what COM1 to COM9 stand for
//
// Called with at least one argument; velmora without any opens the window.
int RunCommandLine(int argc, char* argv[]);
