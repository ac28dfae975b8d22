#pragma once
// Cuts received characters into framed messages: a start character, any characters, an end
// character and a fixed number of trailing characters. Fed one character at a time; the state
// lives on between feeds, so a message may arrive in pieces.
#include <cstdint>
#include <string>

class TMessageFraming {
 public:
  enum TState : uint8_t {
    msIdle = 0,       // no message seen yet
    msInside = 1,     // the start character has been seen
    msAppending = 2,  // the end character has been seen; AppendLeft() more belong to the message
    msDelivered = 3,  // ignoring characters until the next start character
  };

  // Returns true when Ch completes a message; Text() then holds it, start to last appended character.
  bool Feed(char Ch, char StartChar, char EndChar, uint16_t AppendCount);

  uint8_t MsgState() const { return State; }
  uint16_t AppendLeft() const { return Left; }
  const std::string& Text() const { return RxMessageText; }

 private:
  uint8_t State = msIdle;
  uint16_t Left = 0;
  std::string RxMessageText;  // kept after delivery; replaced by the next start character
};
