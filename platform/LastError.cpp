#include "LastError.h"

#include <cstring>

namespace platform {
namespace {
thread_local int LastErrorCode = 0;
}

int GetLastError() { return LastErrorCode; }
void SetLastError(int Code) { LastErrorCode = Code; }

std::string ErrorMessage(int Code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(Code, buffer, sizeof buffer);
}
}  // namespace platform
