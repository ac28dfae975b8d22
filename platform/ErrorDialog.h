#pragma once
// The modal error message: title "Error", one OK button. Whoever shows one holds a TErrorDialog,
// the message box by default, so that a test hands its own in rather than changing the process's.
#include <functional>
#include <string>

namespace platform {
using TErrorDialog = std::function<void(const std::string& Text)>;
// The message box, or standard error where the process has no widgets (a console run).
void ShowMessageBox(const std::string& Text);  // window thread only
}  // namespace platform
