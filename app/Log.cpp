#include "app/Log.h"

// Warnings and above show by default; debug messages when the rules ask for them.
Q_LOGGING_CATEGORY(LogSettings, "velmora.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(LogRun, "velmora.run", QtWarningMsg)
Q_LOGGING_CATEGORY(LogWindow, "velmora.window", QtWarningMsg)
