#pragma once
// The kernel's termios2 record (the one that carries arbitrary rates) and the ioctls that read
// and write it. Declared here without the kernel headers, because <asm/termbits.h> and glibc's
// <termios.h> cannot share a translation unit; Termios2.cpp checks the layout against the kernel's.
#include <cstdint>

namespace platform {

struct TTermios2 {
  uint32_t c_iflag = 0;
  uint32_t c_oflag = 0;
  uint32_t c_cflag = 0;
  uint32_t c_lflag = 0;
  uint8_t c_line = 0;
  uint8_t c_cc[19] = {};
  uint32_t c_ispeed = 0;
  uint32_t c_ospeed = 0;
};

// TCGETS2 / TCSETS2 (applied at once); false with errno set on failure.
bool GetTermios2(int Fd, TTermios2& Io);
bool SetTermios2(int Fd, const TTermios2& Io);

}  // namespace platform
