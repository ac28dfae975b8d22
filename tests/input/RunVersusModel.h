#pragma once
// A real programming run of a HEX file, with an instant line, held against what record_model makes
// of the same file: its messages are read as the chip reads them, as they go (a run keeps none).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Begin starts the run on the harness (by path, or on a descriptor). Empty when every message was
// one of this tool's, the run wrote the program words Want says, each after the increments it
// says, and ended as it says: the nine configuration messages last and "Programming Complete", or
// "File Error" without any of them; otherwise what differed. A run that has not ended after
// MostTicks differs too.
inline std::string RunVersusModel(const record_model::TRun& Want, const std::function<void(TRunHarness&)>& Begin,
                                  int64_t MostTicks) {
  TMessageDecoder Chip;
  Chip.Rewrites = true;  // a record may begin at the word where the one before it ended
  std::string Refused, Tail;  // Tail: the messages from the configuration entry on
  int Entries = 0;
  TRunHarness H;
  H.CharacterUs = 0;
  H.KeepTranscript = false;
  H.OnSend = [&](TRunHarness&, const std::string& Message) {
    const std::string Token = Chip.Token(Message);
    if (Token == "?" && Refused.empty())
      Refused = "message " + std::to_string(H.MessagesSent - 1) + " is no message of this tool: " + Chip.Problem();
    if (Token == "C") ++Entries;
    if (Entries > 0) Tail += (Tail.empty() ? "" : " ") + Token;
  };
  Begin(H);
  if (!H.RunToEnd(MostTicks)) return "the run never ends";
  if (!Refused.empty()) return Refused;
  if (H.PortOpen || H.Run.HexFile.IsOpen()) return "the run ended with the port or the file open";

  std::vector<record_model::TWrite> Got;
  for (const auto& w : Chip.Writes)
    if (w.Address < ConfigurationSpaceWord) Got.push_back({w.Address, w.Value, w.Increments});
  if (Got != Want.Writes) return "words" + WritesText(Got) + " instead of" + WritesText(Want.Writes);

  const std::string End = Want.Complete ? RunText::ProgrammingComplete : RunText::FileError;
  const eRunEnd How = Want.Complete ? eRunEnd::Complete : eRunEnd::FileError;
  if (H.Statuses.back() != End || H.How != How) return "ended with \"" + H.Statuses.back() + "\" instead of \"" + End + "\"";
  // Last, the entry, seven increments and the word (RC oscillator, no fuse box checked); or nothing.
  if (Want.Complete && (Tail != "C I I I I I I I W8199" || Chip.ConfigWrites != std::map<int, int>{{0x2007, 0x3FFB}}))
    return "the configuration is not the last nine messages: " + Tail;
  if (!Want.Complete && Entries > 0) return "a configuration after a refused line: " + Tail;
  return "";
}
