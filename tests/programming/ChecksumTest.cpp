// The checksum a reader shows for a chip, of what a run of a file writes, held to figures worked
// out by hand. Two facts make the sums short: 1024 x 0x3FFF = 0x3FFFC00, 0xFC00 in 16 bits, and
// 512 x 0x3FFF = 0x1FFFE00, 0xFE00; a word written where the chip holds 0x3FFF adds its value less
// 0x3FFF.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "programming/HexCheck.h"
#include "tests/support/DataRecord.h"
#include "tests/support/TempDir.h"

namespace {

const std::string EndRecord = ":00000001FF\n";

// What a run of the file on Chip writes, with the file's own configuration word.
uint16_t FileChecksum(const std::string& Path, const TChipModel& Chip) {
  const THexCheck check = CheckHexFile(Path, Chip);
  EXPECT_TRUE(check.Passed) << check.Reason;
  EXPECT_TRUE(check.ConfigWord);
  return check.Plan.Checksum(check.ConfigWord.value_or(0));
}

class Checksum : public ::testing::Test {
 protected:
  std::string File(const std::string& Text) {
    return Dir.Write("image.hex", Text);
  }
  TTempDir Dir{"velmora-checksum"};
};

// blink.asm's 24 words, from its listing: 0x2805 at 0, then 0x1683 30FE 0086 1283 0186 3001 0686
// 200E 280A 3002 008C 307D 008D 30FA 008E 0000 0B8E 2814 0B8D 2812 0B8C 2810 0008 from 5.
// Their sum, added up in turn: 2805 3E88 6F86 700C 828F 8415 B416 BA9C DAAA 102B4 132B6 13342
// 163BF 1644C 19546 195D4 195D4 1A162 1C976 1D503 1FD15 208A1 230B1 230B9: 0x230B9.
// 24 x 0x3FFF = 0x5FFE8. On a 1K chip: 0xFC00 + 0x230B9 - 0x5FFE8 = -0x2D32F, 0x2CD1 in 16 bits,
// and the configuration word 0x3FF1 (XT, power-up timer) makes it 0x6CC2. On the 16F83's 512
// words the blank sum is 0xFE00, 0x200 more: 0x6EC2.
TEST_F(Checksum, BlinkOnEachSizeOfProgramMemory) {
  const std::string blink = VELMORA_EXAMPLES_DIR "/blink.hex";
  EXPECT_EQ(FileChecksum(blink, *FindChip("PIC16F84")), 0x6CC2);
  EXPECT_EQ(FileChecksum(blink, *FindChip("PIC16F84A")), 0x6CC2);
  EXPECT_EQ(FileChecksum(blink, *FindChip("PIC16C84")), 0x6CC2);
  EXPECT_EQ(FileChecksum(blink, *FindChip("PIC16F83")), 0x6EC2);
}

// Every word written: word w holds 0x3000 + (w mod 256). 1024 x 0x3000 = 0x300000, and each
// block of 256 adds 0 + 1 + ... + 255 = 0x7F80, four of them 0x1FE00: 0x31FE00, 0xFE00 in 16
// bits. With the configuration word 0x3FFB: 0x13DFB, 0x3DFB.
TEST_F(Checksum, AFullImageOfOneKWords) {
  std::string text;
  for (unsigned record = 0; record < 128; ++record) {
    std::vector<unsigned> bytes;
    for (unsigned w = record * 8; w < record * 8 + 8; ++w) {
      bytes.push_back(w % 256);
      bytes.push_back(0x30);
    }
    text += DataRecord(record * 16, bytes) + "\n";
  }
  const std::string path = File(text + DataRecord(0x400E, {0xFB, 0x3F}) + "\n" + EndRecord);
  EXPECT_EQ(FileChecksum(path, *FindChip("PIC16F84A")), 0x3DFB);
  EXPECT_EQ(FileChecksum(path, *FindChip("PIC16F84")), 0x3DFB);
}

// With code protection on, the program words are left out and the ID locations' low nibbles
// count instead: IDs 0x0001, 0x0002, 0x000A, 0x003F give 0x12AF; with the word 0x0001 (XT,
// power-up timer, protected on every chip of the family): 0x12B0. IDs the file does not set read
// 0x3FFF, nibble F: without any, 0xFFFF + 0x0001 = 0x0000 in 16 bits.
TEST_F(Checksum, AProtectedImageCountsItsIdLocationsInstead) {
  const std::string words = DataRecord(0, {0x05, 0x28, 0x83, 0x16}) + "\n";
  const std::string ids = DataRecord(0x4000, {0x01, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x3F, 0x00}) + "\n";
  const std::string config = DataRecord(0x400E, {0x01, 0x00}) + "\n";
  for (const TChipModel& chip : ChipModels) {
    SCOPED_TRACE(std::string(chip.Name));
    EXPECT_EQ(FileChecksum(File(words + ids + config + EndRecord), chip), 0x12B0);
    EXPECT_EQ(FileChecksum(File(words + config + EndRecord), chip), 0x0000);
  }
}

}  // namespace
