#pragma once
// The exit statuses of velmora with a command, as --help and the manual page list them.

enum eExitStatus : int {
  ExitComplete = 0,  // Programming Complete, Erase Complete; check: a run would write the file
  ExitFileError = 1,
  ExitUsage = 2,  // a usage error, or a configuration word the options do not settle
  ExitSerialError = 3,
  ExitLedger = 4,  // the ledger cannot be used
};

// A run stopped by signal N ends with 128 + N, as a shell reports a process the signal killed.
inline int ExitStoppedBy(int Signal) { return 128 + Signal; }
