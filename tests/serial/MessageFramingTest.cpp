/*
 * Checks TMessageFraming, which takes one character at a time with a start character, an end
 * character and a count of characters to take after the end. It says when a message is complete
 * and keeps its text. Frame feeds a string and collects Text at each delivery. The table pins what
 * is dropped and what restarts a message. The second test feeds one object across several calls
 * and checks its state between them.
 */
#include "serial/MessageFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TFramingCase {
  const char* Name;
  std::string Input;
  uint16_t AppendCount;
  std::vector<std::string> Messages;
};

// Start is 0x02 and end is 0x03. The framing object keeps its state from one call to the next.
std::vector<std::string> Frame(TMessageFraming& F, const std::string& Input, uint16_t AppendCount) {
  std::vector<std::string> messages;
  for (char ch : Input) {
    if (F.Feed(ch, '\x02', '\x03', AppendCount)) messages.push_back(F.Text());
  }
  return messages;
}

using namespace std::string_literals;

TEST(MessageFraming, CutsMessagesAsTheTableSays) {
  // With a count of 1, "\x02\x41\x03\x02\x42" delivers 02 41 03 02: the second 0x02 is the one
  // appended character. After that, 0x42 falls outside any message.
  const TFramingCase cases[] = {
      {"characters outside a message are dropped", "\x41\x02\x42\x43\x03\x44"s, 0, {"\x02\x42\x43\x03"s}},
      {"trailing characters are taken whatever they are", "\x02\x42\x03\x03\x02"s, 2, {"\x02\x42\x03\x03\x02"s}},
      {"a start character starts the message afresh", "\x02\x42\x02\x43\x03"s, 0, {"\x02\x43\x03"s}},
      {"an end character outside a message is dropped", "\x03\x41\x03"s, 0, {}},
      {"an end character after a delivery is dropped", "\x02\x41\x03\x03\x42\x03"s, 0, {"\x02\x41\x03"s}},
      {"zero bytes inside and after a message", "\x02\x00\x41\x03\x00\x00"s, 2, {"\x02\x00\x41\x03\x00\x00"s}},
      {"an unfinished message is not delivered", "\x02\x41\x42"s, 0, {}},
      {"two messages in a row", "\x02\x41\x03\x02\x42\x03"s, 0, {"\x02\x41\x03"s, "\x02\x42\x03"s}},
      {"after the end, the start character is appended, not a new start", "\x02\x41\x03\x02\x42"s, 1, {"\x02\x41\x03\x02"s}},
  };
  for (const TFramingCase& c : cases) {
    TMessageFraming f;
    EXPECT_EQ(Frame(f, c.Input, c.AppendCount), c.Messages) << c.Name;
  }
}

TEST(MessageFraming, AssemblesAMessageSplitOverSeveralArrivalsAndKeepsItsText) {
  TMessageFraming f;
  EXPECT_TRUE(Frame(f, "\x41\x02"s, 1).empty());
  EXPECT_EQ(f.MsgState(), TMessageFraming::msInside);
  EXPECT_TRUE(Frame(f, "\x42\x03"s, 1).empty());
  EXPECT_EQ(f.MsgState(), TMessageFraming::msAppending);
  EXPECT_EQ(f.AppendLeft(), 1);
  // 0x43 is the one appended character and completes the delivery. 0x44 arrives after it and is
  // dropped.
  EXPECT_EQ(Frame(f, "\x43\x44"s, 1), std::vector<std::string>{"\x02\x42\x03\x43"s});
  EXPECT_EQ(f.MsgState(), TMessageFraming::msDelivered);
  // The delivered text stays until the next start character replaces it.
  EXPECT_EQ(f.Text(), "\x02\x42\x03\x43"s);
  Frame(f, "\x02"s, 1);
  EXPECT_EQ(f.Text(), "\x02"s);
}

}  // namespace
