#pragma once
// What a port's failure means to a user, in plain words and with the device named.
#include <string>

namespace platform {

// "/dev/ttyUSB0 does not exist", "/dev/null is not a serial port", "/dev/ttyUSB0 is in use by
// another program"; for a permission denied, the way to be let in.
std::string DescribePortFailure(const std::string& Device, int Code);
// The same in a few words, for a line with little room: "no such port", "port in use".
std::string ShortPortFailure(int Code);

}  // namespace platform
