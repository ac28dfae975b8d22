// The line time of characters and when a written line goes idle, on a clock of the test's own.
#include "platform/LineTime.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::TLineClock;
using platform::TLineSettings;

TLineSettings Line(uint32_t Rate, uint8_t Bits, uint8_t Parity, uint8_t Stop) {
  TLineSettings s;
  s.BaudRate = Rate;
  s.ByteSize = Bits;
  s.Parity = Parity;
  s.StopBits = Stop;
  return s;
}

TEST(LineTime, EachCharacterTakesItsFrameAtTheRate) {
  struct TCase {
    const char* What;
    TLineSettings Settings;
    unsigned Bits;
    std::chrono::nanoseconds Time;
  };
  const TCase cases[] = {
      {"the programmer's 1200 7N1", Line(1200, 7, 0, 0), 9, 7'500'000ns},
      {"1200 8N1", Line(1200, 8, 0, 0), 10, 8'333'334ns},
      {"1200 7E2", Line(1200, 7, 2, 2), 11, 9'166'667ns},
      {"mark parity counts a bit too", Line(1200, 7, 3, 0), 10, 8'333'334ns},
      {"9600 7N1", Line(9600, 7, 0, 0), 9, 937'500ns},
      {"14400 8N1, a rate set through BOTHER", Line(14400, 8, 0, 0), 10, 694'445ns},
      {"256000 8N1, through BOTHER too", Line(256000, 8, 0, 0), 10, 39'063ns},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(platform::CharacterBits(c.Settings), c.Bits);
    EXPECT_EQ(platform::CharacterTime(c.Settings), c.Time);
  }
  // A word message at 1200 7N1: 28 characters, 210 ms.
  EXPECT_EQ(platform::CharacterTime(Line(1200, 7, 0, 0)) * 28, 210ms);
}

TEST(LineTime, TheLineIsIdleOnceEveryCharacterWrittenSinceItWasLastIdleHasGoneOut) {
  const TLineClock::time_point t0{1h};
  platform::TWireTime wire;
  wire.SetCharacterTime(7500us);
  wire.Reset();

  // From when the kernel took them.
  EXPECT_EQ(wire.Sent(28, t0), t0 + 210ms);
  // Written while the line is still busy: they queue behind what is there.
  EXPECT_EQ(wire.Sent(6, t0 + 100ms), t0 + 255ms);
  // Written after the line went idle: from the write again, not from the end of the last.
  EXPECT_EQ(wire.Sent(22, t0 + 1s), t0 + 1s + 165ms);
  EXPECT_EQ(wire.IdleAt(), t0 + 1s + 165ms);
  // Nothing written takes no time.
  EXPECT_EQ(wire.Sent(0, t0 + 2s), t0 + 2s);
  // A new frame applies to what is written from then on.
  wire.SetCharacterTime(1ms);
  EXPECT_EQ(wire.Sent(10, t0 + 3s), t0 + 3s + 10ms);
}

}  // namespace
