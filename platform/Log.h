#pragma once
// The program's diagnostic categories, all in one place: what a developer may want to see
// (QT_LOGGING_RULES="velmora.*=true"), not messages to the user, which go plainly to stderr.
#include <QLoggingCategory>

namespace platform {
Q_DECLARE_LOGGING_CATEGORY(LogSettings)  // velmora.settings: the settings file
Q_DECLARE_LOGGING_CATEGORY(LogSerial)    // velmora.serial: the port and its driver
Q_DECLARE_LOGGING_CATEGORY(LogRun)       // velmora.run: the programming run
Q_DECLARE_LOGGING_CATEGORY(LogWindow)    // velmora.window: the main window
}  // namespace platform
