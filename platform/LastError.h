#pragma once
// The calling thread's last error code of a failed platform call (an errno value), and its text.
#include <string>

namespace platform {
int GetLastError();
void SetLastError(int Code);
std::string ErrorMessage(int Code);  // the system's message, e.g. "Permission denied"
}  // namespace platform
