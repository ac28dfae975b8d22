#pragma once
// What the driver of a real serial port says about its output, given to ptys: the port code asks
// the kernel exactly as it would on the hardware, and the answers come from a modelled wire, one for
// each device. write, ioctl, tcdrain and tcflush are interposed for those devices (every other
// descriptor goes straight through), so the library is linked as a shared library into the tests and
// benchmarks that use it, or preloaded into the real binary with VELMORA_TTY_MODEL=KIND:DEVICE (16550,
// usb, or pty for its own answers, the writes only recorded), several separated by commas for a gang;
// it says at the exit what each device was asked and how long its wire lay idle.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tty_model {

using TClock = std::chrono::steady_clock;

struct TDriverModel {
  // A 16550 with the 8250 driver: TIOCOUTQ counts every character not yet wholly on the wire,
  // TIOCSERGETLSR gives TEMT once the wire is idle, and the drain returns then.
  // A USB converter without a line status: TIOCOUTQ counts only what its driver still holds (the
  // characters beyond what the converter has taken), TIOCSERGETLSR fails as on a pty, and the drain
  // asks the converter whether it has sent everything when called and then every DrainStep.
  // A pty as it is: its own answers, the writes only recorded (ShortestIdleAfter).
  enum eKind { Uart16550, UsbConverter, Pty };
  eKind Kind = Uart16550;
  std::chrono::nanoseconds CharacterTime = std::chrono::microseconds(7500);  // 1200 baud 7N1
  // From a write to its first character on the wire, when the wire was idle.
  std::chrono::nanoseconds StartDelay{0};
  // Characters on their way that TIOCOUTQ does not count.
  unsigned Unseen = 0;
  std::chrono::nanoseconds DrainStep = std::chrono::milliseconds(8);

  static TDriverModel Uart();
  // A converter's wire starts a USB frame (1 ms) after the write; it takes 64 characters at once;
  // usb-serial's drain looks every 10 * HZ / 1200 jiffies, 8 ms.
  static TDriverModel Usb();
  static TDriverModel AsIs();
};

// Gives the character device at Path the driver's answers, on a wire of its own from idle, until
// Stop; the devices started before keep theirs. False, and nothing changed, when Path is no
// character device or too many are modelled already (16).
bool Start(const std::string& Path, const TDriverModel& Model);
// Ends the model of every device.
void Stop();
// Each of these is about the device at Path; without one, about the first device started.
// When everything written so far will have left the modelled wire (the wire's end).
TClock::time_point WireIdleAt(const std::string& Path = {});
// While held, nothing more goes out (a line stopped by flow control): the drain and TEMT wait.
void Hold(bool On, const std::string& Path = {});

// What the device was asked since Start: that the code under test went through the model.
struct TCounts {
  uint64_t Writes = 0, QueueAsked = 0, LineStatusAsked = 0, Drains = 0;
};
TCounts Counts(const std::string& Path = {});
// For each length of write, the shortest time the modelled wire lay idle after such a write before
// the next one came, on the writer's own clock (negative: the next queued behind it).
std::map<std::size_t, std::chrono::nanoseconds> ShortestIdleAfter(const std::string& Path = {});
// The same, the longest: what a writer left beyond what it had to.
std::map<std::size_t, std::chrono::nanoseconds> LongestIdleAfter(const std::string& Path = {});

}  // namespace tty_model
