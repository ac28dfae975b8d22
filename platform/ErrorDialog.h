#pragma once
// The modal error message: title "Error", one OK button. Tests replace it.
#include <functional>
#include <string>

namespace platform {
void ShowErrorDialog(const std::string& Text);  // window thread only
// Replaces the dialog (nullptr restores the message box); returns the previous handler.
std::function<void(const std::string&)> SetErrorDialogHandler(std::function<void(const std::string&)> Handler);
}  // namespace platform
