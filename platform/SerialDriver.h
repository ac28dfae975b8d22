#pragma once
// The serial driver the port component is written against: the operations a Windows-style
// communications interface offers, narrowed to what the component uses. One implementation
// drives real ttys (TermiosDriver); tests can script another.
#include <chrono>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Device control block: the line settings as the component fills them in.
struct TLineSettings {
  enum ControlMode : uint8_t { Disable, Enable, Handshake };
  uint32_t BaudRate = 9600;
  bool Binary = true;
  bool ParityCheck = false;        // check parity of received characters
  bool OutxCtsFlow = false;        // CTS output flow control
  bool OutxDsrFlow = false;        // DSR output flow control
  ControlMode DtrControl = Disable;
  ControlMode RtsControl = Disable;
  bool OutX = false;               // XON/XOFF for output
  bool InX = false;                // XON/XOFF for input
  bool ErrorReplace = false;
  bool AbortOnError = false;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;            // 7 or 8
  uint8_t Parity = 0;              // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;            // 0 one, 2 two
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0x3F;
  char EofChar = 0;
  char EvtChar = 0;
};

struct TTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};
inline constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

// Port events (event mask and the result of a wait).
enum : uint32_t {
  EV_RXCHAR = 0x0001,
  EV_RXFLAG = 0x0002,
  EV_TXEMPTY = 0x0004,
  EV_CTS = 0x0008,
  EV_DSR = 0x0010,
  EV_RLSD = 0x0020,
  EV_BREAK = 0x0040,
  EV_ERR = 0x0080,
  EV_RING = 0x0100,
};

// Modem status bits.
enum : uint32_t {
  MS_CTS_ON = 0x0010,
  MS_DSR_ON = 0x0020,
  MS_RING_ON = 0x0040,
  MS_RLSD_ON = 0x0080,
};

// Purge flags.
enum : uint32_t {
  PURGE_TXABORT = 0x0001,
  PURGE_RXABORT = 0x0002,
  PURGE_TXCLEAR = 0x0004,
  PURGE_RXCLEAR = 0x0008,
};

// Line errors (ClearError).
enum : uint32_t {
  CE_RXOVER = 0x0001,    // input buffer overflow
  CE_OVERRUN = 0x0002,   // character lost in the hardware
  CE_RXPARITY = 0x0004,  // parity error
  CE_FRAME = 0x0008,     // framing error
  CE_BREAK = 0x0010,     // break received
};

struct TComStat {
  uint32_t InQue = 0;   // bytes received, not yet read
  uint32_t OutQue = 0;  // bytes written, not yet sent
};

// One open port. Every call returns false (or -1) on failure and sets the calling thread's
// last error (LastError.h). The component calls WaitEvent on its monitor thread and everything
// else on the window thread; SetEventMask(0) from the window thread releases a running WaitEvent.
class ISerialPort {
 public:
  virtual ~ISerialPort() = default;  // closes the port

  virtual bool SetQueueSizes(uint32_t InQueue, uint32_t OutQueue) = 0;
  virtual bool SetLineSettings(const TLineSettings& Settings) = 0;
  virtual bool SetTimeouts(const TTimeouts& Timeouts) = 0;
  virtual bool SetEventMask(uint32_t Mask) = 0;
  // Blocks until an event of the mask occurs (Events holds them), the mask is set to 0
  // (true, Events 0) or the device fails (false).
  virtual bool WaitEvent(uint32_t& Events) = 0;
  virtual bool GetModemStatus(uint32_t& Status) = 0;
  virtual bool SetDtr(bool On) = 0;
  virtual bool SetRts(bool On) = 0;
  virtual bool Purge(uint32_t Flags) = 0;
  // Fetches and clears the error state, fills the queue counts.
  virtual bool ClearError(uint32_t& Errors, TComStat& Stat) = 0;
  // Writes every byte into the kernel, waiting for room at most TimeoutMs, and returns once the
  // kernel has taken them: the line may still be carrying them (WaitIdle waits for that). On a
  // time-out the unsent output is discarded and the call fails with ETIMEDOUT.
  virtual bool Write(const char* Data, std::size_t Length, uint32_t TimeoutMs) = 0;
  // Waits until the driver reports everything written sent: the kernel's queue empty, the UART's
  // shift register where it tells (TEMT), and the kernel's drain, which asks a USB converter's
  // driver where it can. Nothing is asked before NotBefore, when the line time says the wire is
  // idle; then the driver is asked again in fine steps, and the call fails with ETIMEDOUT past
  // Deadline. IdleBy is the moment from which the wire is known idle: the look that found the
  // kernel's queue (and the shift register) empty, never before NotBefore. The drain polls a
  // converter too coarsely for that (usb-serial: every 8 ms at 1200 baud): its return only bounds
  // when more may be sent. What a converter still holds is beyond any of these: the line time
  // covers it.
  virtual bool WaitIdle(std::chrono::steady_clock::time_point NotBefore, std::chrono::steady_clock::time_point Deadline,
                        std::chrono::steady_clock::time_point& IdleBy) = 0;
  // When the last Write's last byte was taken by the kernel, where the driver saw it: the line
  // time runs from then. A thread held up before its write puts the characters on the line later
  // than it asked to.
  virtual std::optional<std::chrono::steady_clock::time_point> LastTaken() const { return std::nullopt; }
  // Returns at once with what is buffered: the count read (0 when nothing is there), -1 on failure.
  virtual long Read(char* Data, std::size_t Length) = 0;
};

class ISerialDriver {
 public:
  virtual ~ISerialDriver() = default;
  // Opens "COM1" ... "COM9" for exclusive use; nullptr with the last error set on failure.
  virtual std::unique_ptr<ISerialPort> Open(const std::string& Name) = 0;
};

// The driver for this machine's ttys.
std::shared_ptr<ISerialDriver> SystemSerialDriver();

}  // namespace platform
