// Only the kernel's terminal headers here (see Termios2.h).
#include "platform/TermiosSettings.h"

#include <asm/termbits.h>

#include <iterator>

namespace platform {
namespace {

struct TRateCode {
  uint32_t Rate;
  uint32_t Code;
};

constexpr TRateCode StandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

uint32_t RateCode(uint32_t Rate) {
  for (const auto& r : StandardRates)
    if (r.Rate == Rate) return r.Code;
  return BOTHER;  // 14400, 56000, 128000, 256000 and the like: the rate travels in c_ispeed/c_ospeed
}

}  // namespace

bool MakeTermios(const TLineSettings& Settings, bool PtySlave, TTermios2& Io) {
  uint32_t size = 0;
  switch (Settings.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  uint32_t parity = 0;
  switch (Settings.Parity) {
    case 0: break;
    case 1: parity = PARENB | PARODD; break;
    case 2: parity = PARENB; break;
    case 3: parity = PARENB | CMSPAR | PARODD; break;  // stick parity: mark is the odd flavour
    case 4: parity = PARENB | CMSPAR; break;
    default: return false;
  }
  // One and a half stop bits (1) exist only for 5-bit characters; nothing here uses them.
  if (Settings.StopBits != 0 && Settings.StopBits != 2) return false;
  if (Settings.BaudRate == 0) return false;

  // Raw binary mode, as cfmakeraw, and no input translation at all: every byte value passes.
  Io.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                  IXANY | IXOFF | IMAXBEL);
  Io.c_oflag &= ~OPOST;
  Io.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // A break is reported as an event (from the driver's counters), not as a zero byte in the data.
  Io.c_iflag |= IGNBRK;
  if (Settings.ParityCheck) Io.c_iflag |= INPCK;

  // XON/XOFF. XonLim and XoffLim have no counterpart: the kernel picks its own thresholds.
  if (Settings.OutX) Io.c_iflag |= IXON;
  if (Settings.InX) Io.c_iflag |= IXOFF;
  Io.c_cc[VSTART] = static_cast<uint8_t>(Settings.XonChar);
  Io.c_cc[VSTOP] = static_cast<uint8_t>(Settings.XoffChar);
  // Non-canonical, at least one byte: with O_NONBLOCK an empty queue then reads EAGAIN and a
  // read of 0 means hang-up, never "no data yet".
  Io.c_cc[VMIN] = 1;
  Io.c_cc[VTIME] = 0;

  uint32_t keep = PtySlave ? (Io.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR)) : (size | parity);
  Io.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  Io.c_cflag |= keep;
  if (Settings.StopBits == 2) Io.c_cflag |= CSTOPB;
  // RTS/CTS handshake is one switch on Linux. DTR/DSR handshake (OutxDsrFlow, DtrControl
  // Handshake) does not exist in the kernel: those lines stay under program control.
  if (Settings.OutxCtsFlow || Settings.RtsControl == TLineSettings::Handshake) Io.c_cflag |= CRTSCTS;
  // CLOCAL: carrier does not gate opening or reading. HUPCL: DTR and RTS drop at the last close,
  // also when the program dies.
  Io.c_cflag |= CREAD | CLOCAL | HUPCL;

  // CIBAUD stays 0: input at the output rate.
  Io.c_cflag |= RateCode(Settings.BaudRate);
  Io.c_ispeed = Settings.BaudRate;
  Io.c_ospeed = Settings.BaudRate;
  return true;
}

}  // namespace platform
