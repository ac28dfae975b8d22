#pragma once
// The program's diagnostic categories, for a developer to follow (QT_LOGGING_RULES="velmora.*=true"),
// not messages to the user, which go plainly to standard error. The port component has its own,
// velmora.serial.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(LogSettings)  // velmora.settings: the settings file
Q_DECLARE_LOGGING_CATEGORY(LogRun)       // velmora.run: the session's runs, their port and how they end
Q_DECLARE_LOGGING_CATEGORY(LogWindow)    // velmora.window: the main window
