#pragma once
// Text as the programs print it, whatever the terminal and the locale: names made safe to show
// (control characters escaped, long ones shortened), messages about a file in the GNU form, and
// numbers written with a dot.
#include <string>

namespace platform {

// Name as it can be shown on a terminal or in a label: control characters escaped as C writes
// them ("\n", "\t", "\x1b"), bytes that are no UTF-8 as "\xNN", and a name longer than about 100
// characters shortened in the middle with "…", keeping its start and its file name.
std::string DisplayName(const std::string& Name);

// The columns Text takes on a terminal: its characters, where each is one column wide.
std::size_t DisplayWidth(const std::string& Text);

// "blink.hex:37: checksum does not match"; with Line 0 (the file as a whole)
// "blink.hex: no end record: the file may be cut short". The name goes through DisplayName.
std::string FileMessage(const std::string& Name, int Line, const std::string& Text);

// Value with Decimals digits after a dot, never a comma: the locale does not count here.
std::string Decimal(double Value, int Decimals);

}  // namespace platform
