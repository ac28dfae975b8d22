/*
 * Gives each run status the text shown on the status line.
 */
#include "programming/RunStatus.h"

const std::string& RunStatusText(eRunStatus Status) {
  // These are function-local statics, so the returned reference stays valid after the call and
  // each status always yields the same string.
  static const std::string idle = "Idle", erasing = "Erasing", eraseComplete = "Erase Complete",
                           location = "Programming Location", eeprom = "Programming EEPROM",
                           configuration = "Set Configuration", complete = "Programming Complete",
                           fileError = "File Error", serialError = "Serial Error";
  switch (Status) {
    case eRunStatus::Idle: return idle;
    case eRunStatus::Erasing: return erasing;
    case eRunStatus::EraseComplete: return eraseComplete;
    case eRunStatus::ProgrammingLocation: return location;
    case eRunStatus::ProgrammingEeprom: return eeprom;
    case eRunStatus::SetConfiguration: return configuration;
    case eRunStatus::ProgrammingComplete: return complete;
    case eRunStatus::FileError: return fileError;
    case eRunStatus::SerialError: return serialError;
  }
  // Reached only by a value outside the enumerators, which then shows as Idle.
  return idle;
}
