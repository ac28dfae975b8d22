#pragma once
// One Intel HEX data record line: count, address, type 00, data, checksum.
#include <string>
#include <vector>

std::string DataRecord(unsigned ByteAddress, const std::vector<unsigned>& Bytes);
