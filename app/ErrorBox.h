#pragma once
// The window's modal error message: title "Error", one OK button. The window hands it to its serial
// port, which writes to standard error otherwise.
#include <string>

void ShowErrorBox(const std::string& Text);  // window thread only
