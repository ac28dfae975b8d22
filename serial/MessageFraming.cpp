/*
 * Feed advances one state machine a character at a time: a start character always restarts the
 * text, an end character counts only inside a message, then AppendCount characters follow
 * verbatim.
 */
#include "MessageFraming.h"

bool TMessageFraming::Feed(char Ch, char StartChar, char EndChar, uint16_t AppendCount) {
  if (State == msAppending) {
    // Trailing characters are taken whatever they are, start and end characters included.
    RxMessageText += Ch;
    if (--Left == 0) {
      State = msDelivered;
      return true;
    }
    return false;
  }
  if (Ch == StartChar) {
    State = msInside;
    RxMessageText.assign(1, Ch);
    return false;
  }
  if (Ch == EndChar) {
    if (State != msInside) return false;
    RxMessageText += Ch;
    if (AppendCount == 0) {
      State = msDelivered;
      return true;
    }
    State = msAppending;
    Left = AppendCount;
    return false;
  }
  // Idle or delivered, other characters are dropped.
  if (State == msInside) RxMessageText += Ch;
  return false;
}
