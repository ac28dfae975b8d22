#pragma once
// Who holds a reservation in a shared record: this machine's name, and a process told apart from a
// later one that the kernel gives the same id.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The machine's host name, as gethostname gives it.
std::string HostName();

// When process Pid started, in clock ticks since boot (/proc/PID/stat); nothing when there is no
// such process or it has ended and waits to be reaped. A pid reused by a later process gives a
// later time, so the pair (pid, start time) names one process for as long as the machine runs.
std::optional<uint64_t> ProcessStartTime(pid_t Pid);

}  // namespace platform
