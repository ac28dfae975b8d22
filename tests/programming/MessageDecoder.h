#pragma once
// Reads the character stream the way the chip does: 6-bit commands, 16-bit data frames, one
// protocol bit per character (0x00 a 1, 0x7F a 0). Written apart from the encoder on purpose.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class TMessageDecoder {
 public:
  // Takes one message; false (with Problem() saying why) at the first thing the chip would not
  // accept from this tool.
  bool Feed(std::string_view Message) {
    std::size_t At = 0;
    Codes.clear();
    for (char Ch : Message)
      if (Ch != '\x00' && Ch != '\x7f') return Refuse("byte other than 0x00 and 0x7F");
    while (At < Message.size()) {
      int Code = 0;
      if (!Bits(Message, At, 6, Code)) return Refuse("cut command");
      Codes.push_back(Code);
      if (Code == 0x00 || Code == 0x02 || Code == 0x03) {
        int Frame = 0;
        if (!Bits(Message, At, 16, Frame)) return Refuse("cut data frame");
        if ((Frame & 1) || (Frame & 0x8000)) return Refuse("start or stop bit is 1");
        Latch = (Frame >> 1) & 0x3FFF;
        HaveLatch = true;
        DataMemory = Code == 0x03;
        if (DataMemory && Latch > 0xFF) return Refuse("a data EEPROM byte with more than 8 bits");
        if (Code == 0x00) {
          Counter = 0x2000;
          Steps = 0;
        }
      } else if (Code == 0x06) {
        if (Counter >= 0x2000) Counter = Counter == 0x3FFF ? 0x2000 : Counter + 1;
        else Counter = Counter == 0x1FFF ? 0 : Counter + 1;
        ++Steps;
      } else if (Code == 0x08) {
        if (!HaveLatch) return Refuse("Begin Programming without data");
        if (DataMemory) {
          if (Counter >= 0x2000) return Refuse("a data EEPROM byte written from configuration space");
          EepromWrites[Counter & 0x3F] = Latch;
          Steps = 0;
          continue;
        }
        auto& Written = Counter >= 0x2000 ? ConfigWrites : ProgramWrites;
        if (!Written.emplace(Counter, Latch).second) return Refuse("word written twice");
        Writes.push_back({Counter, Latch, Steps});
        Steps = 0;
      } else {
        return Refuse("command the tool never sends");
      }
    }
    return true;
  }

  // Feeds one message and names it as the chip took it: "I" one Increment Address, "C" one Load
  // Configuration, "W<address>" one word written (Load Data and Begin Programming, the counter's
  // address in decimal), "E<address>" one data EEPROM byte (its address, 0 to 63), "?" anything
  // else, or a message refused (Problem says why).
  std::string Token(std::string_view Message) {
    if (!Feed(Message)) return "?";
    if (Codes.size() == 1 && Codes[0] == 0x06) return "I";
    if (Codes.size() == 1 && Codes[0] == 0x00) return "C";
    if (Codes.size() == 2 && Codes[0] == 0x02 && Codes[1] == 0x08) return "W" + std::to_string(Writes.back().Address);
    if (Codes.size() == 2 && Codes[0] == 0x03 && Codes[1] == 0x08) return "E" + std::to_string(Counter & 0x3F);
    return "?";
  }

  struct TWrite {
    int Address, Value;
    int Increments;  // Increment Address commands since the write or Load Configuration before
    bool operator==(const TWrite&) const = default;
  };
  // Words written, by the counter's address when Begin Programming came, and all in order.
  std::map<int, int> ProgramWrites, ConfigWrites, EepromWrites;
  std::vector<TWrite> Writes;
  int Counter = 0;
  const std::string& Problem() const { return Why; }

  // The 14 data bits of one 16-character frame, or -1 when it is not one.
  static int FrameWord(std::string_view Frame) {
    if (Frame.size() != 16) return -1;
    TMessageDecoder D;
    std::size_t At = 0;
    int Value = 0;
    for (char Ch : Frame)
      if (Ch != '\x00' && Ch != '\x7f') return -1;
    D.Bits(Frame, At, 16, Value);
    if ((Value & 1) || (Value & 0x8000)) return -1;
    return (Value >> 1) & 0x3FFF;
  }

 private:
  static bool Bits(std::string_view Message, std::size_t& At, int Count, int& Value) {
    if (Message.size() - At < static_cast<std::size_t>(Count)) return false;
    Value = 0;
    for (int b = 0; b < Count; ++b)
      if (Message[At++] == '\x00') Value |= 1 << b;
    return true;
  }
  bool Refuse(const char* Reason) {
    Why = Reason;
    return false;
  }
  int Latch = 0;
  bool HaveLatch = false;
  bool DataMemory = false;  // the last Load Data was for the data EEPROM
  std::vector<int> Codes;  // the commands of the last message
  int Steps = 0;  // Increment Address commands since the last write or Load Configuration
  std::string Why;
};
