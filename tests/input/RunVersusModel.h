#pragma once
// A real programming run of a HEX file, with an instant line, held against what record_model makes
// of the same file: its messages are read as the chip reads them, as they go (a run keeps none).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "programming/ChipModel.h"
#include "programming/HexRecord.h"
#include "tests/input/RecordModel.h"
#include "tests/programming/MessageDecoder.h"
#include "tests/support/RunHarness.h"

inline std::string WritesText(const std::vector<record_model::TWrite>& Writes) {
  std::string Text;
  for (const auto& w : Writes)
    Text += " " + std::to_string(w.Address) + ":" + std::to_string(w.Value) + "(+" + std::to_string(w.Increments) + ")";
  return Text.empty() ? " none" : Text;
}

// A run of the file at Path, checked whole first. Empty when the check refused the file the
// model refuses, at the line Checked names, without a message sent; or when every message was one
// of this tool's, the run wrote the program words Want says, each after the increments it says,
// then the data EEPROM bytes and ID words Checked names, the configuration entry, seven increments
// and the configuration word, and ended with "Programming Complete". Otherwise what differed. A
// run that has not ended after MostSteps differs too.
inline std::string RunVersusModel(const record_model::TRun& Want, const record_model::TCheck& Checked,
                                  const std::string& Path, int64_t MostSteps) {
  TMessageDecoder Chip;
  std::string Refused;
  std::vector<std::string> Tail;  // the messages after the last program word
  TRunHarness H;
  H.CharacterUs = 0;
  H.KeepTranscript = false;
  H.OnSend = [&](TRunHarness&, const std::string& Message) {
    const std::string Token = Chip.Token(Message);
    if (Token == "?" && Refused.empty())
      Refused = "message " + std::to_string(H.MessagesSent - 1) + " is no message of this tool: " + Chip.Problem();
    if (Token[0] == 'W' && std::stoi(Token.substr(1)) < family::ConfigurationSpace) Tail.clear();
    else Tail.push_back(Token);
  };
  if (!H.Start(Path)) {
    if (Checked.Passed) return "refused a file the model passes: " + H.Reasons.back();
    if (H.MessagesSent != 0 || H.PortOpen) return "the chip was touched for a refused file";
    const THexCheck& Check = H.Check;
    if (Check.Line < 0 || static_cast<std::size_t>(Check.Line) != Checked.Line)
      return "refused with \"" + Check.Reason + "\", the model refuses at line " + std::to_string(Checked.Line);
    return "";
  }
  if (!Checked.Passed) return "passed a file the model refuses at line " + std::to_string(Checked.Line);
  if (!Want.Complete) return "passed a file the model's run stops in";
  if (!H.RunToEnd(MostSteps)) return "the run never ends";
  if (!Refused.empty()) return Refused;
  if (H.PortOpen) return "the run ended with the port open";

  std::vector<record_model::TWrite> Got;
  for (const auto& w : Chip.Writes)
    if (w.Address < family::ConfigurationSpace) Got.push_back({w.Address, w.Value, w.Increments});
  if (Got != Want.Writes) return "words" + WritesText(Got) + " instead of" + WritesText(Want.Writes);
  if (H.StatusValues.back() != eRunStatus::ProgrammingComplete || H.How != eRunEnd::Complete)
    return "ended with \"" + H.Statuses.back() + "\" instead of \"" + RunStatusText(eRunStatus::ProgrammingComplete) + "\"";

  // After the program, apart from increments: each EEPROM byte, the entry, each ID word and the
  // configuration word (RC oscillator, no fuse box checked), seven increments after the entry.
  std::vector<std::string> Expected, Written;
  int AfterEntry = 0;
  bool Entered = false;
  for (const std::string& Token : Tail) {
    if (Token == "I") {
      AfterEntry += Entered;
      continue;
    }
    Written.push_back(Token);
    Entered = Entered || Token == "C";
  }
  for (const auto& [Address, Value] : Checked.Eeprom) Expected.push_back("E" + std::to_string(Address));
  Expected.push_back("C");
  for (const auto& [Address, Value] : Checked.Ids) Expected.push_back("W" + std::to_string(Address));
  Expected.push_back("W8199");
  std::map<int, int> Config = Checked.Ids;
  Config[0x2007] = 0x3FFB;
  if (Written != Expected || AfterEntry != 7 || Chip.ConfigWrites != Config || Chip.EepromWrites != Checked.Eeprom) {
    std::string Text;
    for (const std::string& Token : Tail) Text += " " + Token;
    return "after the program:" + (Text.empty() ? std::string(" nothing") : Text);
  }
  return "";
}
