// Kernel terminal constants only: <asm/termbits.h> cannot meet glibc's <termios.h>.
#include "platform/TermiosSettings.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using platform::TLineSettings;
using platform::TTermios2;

// A cooked terminal with flow control, parity and two stop bits: everything the mapping must undo.
TTermios2 Cooked() {
  // Every flag here is one that MakeTermios must clear or replace. VMIN 0 and VTIME 5 are the
  // opposite of the raw 1 and 0 that the test expects.
  TTermios2 io;
  io.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | INPCK | ISTRIP;
  io.c_oflag = OPOST | ONLCR;
  io.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
  // B38400 sits in CBAUD, with CS8, odd parity, two stop bits and RTS/CTS on top.
  io.c_cflag = B38400 | CS8 | CREAD | PARENB | PARODD | CSTOPB | CRTSCTS;
  io.c_cc[VMIN] = 0;
  io.c_cc[VTIME] = 5;
  io.c_ispeed = io.c_ospeed = 38400;
  return io;
}

// These masks pick out the bits the settings decide. All other bits are checked by the raw-mode
// expectations in the loop.
constexpr uint32_t LineBits = CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr uint32_t InputBits = INPCK | IXON | IXOFF;

struct TCase {
  const char* What;
  std::function<void(TLineSettings&)> Set;
  // When true, MakeTermios treats the line as a pseudo-terminal, which keeps its existing byte
  // size and parity.
  bool Pty;
  uint32_t Line;   // expected c_cflag & LineBits
  uint32_t Input;  // expected c_iflag & InputBits
  uint32_t Speed;
};

TEST(TermiosSettings, MapsLineSettings) {
  const auto none = [](TLineSettings&) {};
  // Parity 1 to 4 gives odd, even, mark and space: mark is PARENB | CMSPAR | PARODD, and space
  // drops PARODD. Rates with a B constant use it, and other rates get BOTHER with the number in
  // the speed fields.
  const TCase cases[] = {
      {"defaults 9600 8N1", none, false, B9600 | CS8, 0, 9600},
      {"the programmer's 1200 7N1", [](auto& s) { s.BaudRate = 1200; s.ByteSize = 7; }, false, B1200 | CS7, 0, 1200},
      {"odd", [](auto& s) { s.Parity = 1; }, false, B9600 | CS8 | PARENB | PARODD, 0, 9600},
      {"even", [](auto& s) { s.Parity = 2; }, false, B9600 | CS8 | PARENB, 0, 9600},
      {"mark", [](auto& s) { s.Parity = 3; }, false, B9600 | CS8 | PARENB | CMSPAR | PARODD, 0, 9600},
      {"space", [](auto& s) { s.Parity = 4; }, false, B9600 | CS8 | PARENB | CMSPAR, 0, 9600},
      {"two stop bits", [](auto& s) { s.StopBits = 2; }, false, B9600 | CS8 | CSTOPB, 0, 9600},
      {"parity checking", [](auto& s) { s.ParityCheck = true; }, false, B9600 | CS8, INPCK, 9600},
      {"RTS/CTS",
       [](auto& s) { s.OutxCtsFlow = true; s.RtsControl = TLineSettings::Handshake; }, false,
       B9600 | CS8 | CRTSCTS, 0, 9600},
      {"DTR/DSR, which Linux lacks",
       [](auto& s) { s.OutxDsrFlow = true; s.DtrControl = TLineSettings::Handshake; }, false, B9600 | CS8, 0, 9600},
      {"XON/XOFF", [](auto& s) { s.OutX = s.InX = true; }, false, B9600 | CS8, IXON | IXOFF, 9600},
      {"standard rate 115200", [](auto& s) { s.BaudRate = 115200; }, false, B115200 | CS8, 0, 115200},
      {"odd rate 14400", [](auto& s) { s.BaudRate = 14400; }, false, BOTHER | CS8, 0, 14400},
      {"odd rate 256000", [](auto& s) { s.BaudRate = 256000; }, false, BOTHER | CS8, 0, 256000},
      // A pty keeps what it has (here the cooked CS8 with odd parity); everything else is applied.
      {"pty at 1200 7E2",
       [](auto& s) { s.BaudRate = 1200; s.ByteSize = 7; s.Parity = 2; s.StopBits = 2; }, true,
       B1200 | CS8 | PARENB | PARODD | CSTOPB, 0, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TLineSettings settings;
    c.Set(settings);
    TTermios2 io = Cooked();
    // Each case starts from Cooked, so any cooked bit left behind shows up in the masked
    // comparisons.
    ASSERT_TRUE(platform::MakeTermios(settings, c.Pty, io));
    EXPECT_EQ(io.c_cflag & LineBits, c.Line);
    EXPECT_EQ(io.c_iflag & InputBits, c.Input);
    EXPECT_EQ(io.c_ispeed, c.Speed);
    EXPECT_EQ(io.c_ospeed, c.Speed);
    // Raw and binary: no translation, no echo, no signals, reads never wait for carrier.
    EXPECT_EQ(io.c_iflag & (BRKINT | ICRNL | IXANY | IMAXBEL | ISTRIP), 0u);
    // IGNBRK set and BRKINT cleared: a break on the line is ignored, not turned into a signal.
    EXPECT_NE(io.c_iflag & IGNBRK, 0u);
    EXPECT_EQ(io.c_oflag & OPOST, 0u);
    EXPECT_EQ(io.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN), 0u);
    // CLOCAL makes the line ignore the modem control lines, and HUPCL drops them on the last
    // close.
    EXPECT_EQ(io.c_cflag & (CREAD | CLOCAL | HUPCL), uint32_t{CREAD | CLOCAL | HUPCL});
    // With VMIN 1 and VTIME 0, a blocking read returns once at least one byte is there, with no
    // timer.
    EXPECT_EQ(io.c_cc[VMIN], 1);
    EXPECT_EQ(io.c_cc[VTIME], 0);
    // These are the characters that IXON and IXOFF send and obey.
    EXPECT_EQ(io.c_cc[VSTART], 0x11);
    EXPECT_EQ(io.c_cc[VSTOP], 0x13);
  }
}

// Each case is out of range: 9 or 4 data bits, a parity past space, one and a half stop bits, or a
// zero rate.
TEST(TermiosSettings, RefusesWhatNoLineCanBe) {
  const std::function<void(TLineSettings&)> cases[] = {
      [](auto& s) { s.ByteSize = 9; },
      [](auto& s) { s.ByteSize = 4; },
      [](auto& s) { s.Parity = 5; },
      [](auto& s) { s.StopBits = 1; },  // one and a half
      [](auto& s) { s.BaudRate = 0; },
  };
  for (const auto& set : cases) {
    TLineSettings settings;
    set(settings);
    TTermios2 io = Cooked();
    // A refused call must leave io byte for byte as Cooked made it; a fresh Cooked is the
    // reference.
    EXPECT_FALSE(platform::MakeTermios(settings, false, io));
    const TTermios2 before = Cooked();
    EXPECT_EQ(std::memcmp(&io, &before, sizeof io), 0) << "changed although refused";
  }
}

}  // namespace
