// Only the kernel's terminal headers here: glibc's <termios.h> declares a different struct termios.
#include "platform/Termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstddef>

namespace platform {

// The ioctls copy TTermios2 byte for byte as the kernel's termios2, so any difference in size or
// field offset stops the build.
static_assert(sizeof(TTermios2) == sizeof(struct termios2));
// c_cc must hold exactly NCCS control characters.
static_assert(sizeof(TTermios2::c_cc) == NCCS);
static_assert(offsetof(TTermios2, c_line) == offsetof(struct termios2, c_line));
static_assert(offsetof(TTermios2, c_cc) == offsetof(struct termios2, c_cc));
static_assert(offsetof(TTermios2, c_ispeed) == offsetof(struct termios2, c_ispeed));
static_assert(offsetof(TTermios2, c_ospeed) == offsetof(struct termios2, c_ospeed));

// True only when the ioctl succeeds; otherwise errno holds the ioctl's error for the caller to
// report.
bool GetTermios2(int Fd, TTermios2& Io) { return ioctl(Fd, TCGETS2, &Io) == 0; }

bool SetTermios2(int Fd, const TTermios2& Io) { return ioctl(Fd, TCSETS2, &Io) == 0; }

}  // namespace platform
