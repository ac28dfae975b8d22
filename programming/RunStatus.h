#pragma once
// What a programming session is doing, as a value; its text is the status line's, the same on
// every face, so that the views switch on the value and show the text.
#include <string>

enum class eRunStatus {
  Idle,
  Erasing,
  EraseComplete,
  ProgrammingLocation,
  ProgrammingEeprom,
  SetConfiguration,
  ProgrammingComplete,
  FileError,
  SerialError,
};

// "Programming Location", as the status line shows it.
const std::string& RunStatusText(eRunStatus Status);
