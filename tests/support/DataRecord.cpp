/*
 * Formats one Intel HEX type 00 record with its checksum.
 */
#include "tests/support/DataRecord.h"

#include <cstdio>

std::string DataRecord(unsigned ByteAddress, const std::vector<unsigned>& Bytes) {
  std::vector<unsigned> fields = {static_cast<unsigned>(Bytes.size()), ByteAddress >> 8, ByteAddress & 0xFF, 0};
  fields.insert(fields.end(), Bytes.begin(), Bytes.end());
  unsigned sum = 0;
  std::string line = ":";
  char digits[3];
  for (unsigned f : fields) {
    std::snprintf(digits, sizeof digits, "%02X", f);
    line += digits;
    sum += f;
  }
  // The checksum is the two's complement of the sum's low byte: address 0x0010 with bytes 01 02
  // sums to 0x15, giving EB and :020010000102EB.
  std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + digits;
}
