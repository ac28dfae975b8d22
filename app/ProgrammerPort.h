#pragma once
// The port as the programming adapter takes it: 1200 baud, 7 data bits, no parity, one stop bit,
// queues of 100, failures reported as events. The window and the command line set it up alike.
#include <chrono>

class TSerial;

void SetUpProgrammerPort(TSerial& Serial);
// How long one character takes on that line: 7.5 ms.
std::chrono::nanoseconds ProgrammerCharacterTime();
