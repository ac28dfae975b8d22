#pragma once
// What the emulated chip holds, as the Intel HEX file an assembler would write for it: words low
// byte first at byte address 2 x word, type 00 records of at most 16 bytes that do not cross a
// 16-byte boundary, then the end record. Only locations programmed since the last erase appear.
#include <string>

#include "emulator/ChipEmulator.h"

std::string ChipMemoryHex(const TChipMemory& Memory);
