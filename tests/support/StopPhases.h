#pragma once
// A run ended part-way, by Stop or by a signal: where to end it in each of its phases, and what
// the emulated chip must hold then. The run sends a file's program words, its data EEPROM bytes,
// its ID words and the configuration word, in that order; an end that lets the last programming
// cycle run leaves the chip holding the file's values in a leading part of that order, and nothing
// else, and the tool counts the same part as sent.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emulator/ChipEmulator.h"
#include "programming/ProgrammingRun.h"
#include "tests/sim/SimProgrammer.h"

namespace stop_phases {

struct TPhase {
  const char* Name;
  // A Begin Programming of the phase has just reached the chip: ended now, the run must let its
  // cycle run before the close.
  bool (*Reached)(const TChipSession& Session);
  // The ended session shows the end fell inside the phase, before its last word.
  bool (*Within)(const TChipSession& Session, const sim_test::THexImage& File);
};

inline bool InCycle(const TChipSession& S) {
  return !S.Messages.empty() && S.Messages.back().Command == ccBeginProgramming;
}

inline const TPhase Phases[] = {
    {"ProgramWords", [](const TChipSession& S) { return InCycle(S) && S.Count(ccLoadData) >= 2; },
     [](const TChipSession& S, const sim_test::THexImage& File) {
       return S.ProgramWords.size() < File.Program.size() && S.Count(ccLoadDataMemory) == 0;
     }},
    {"DataEeprom", [](const TChipSession& S) { return InCycle(S) && S.Count(ccLoadDataMemory) >= 1; },
     [](const TChipSession& S, const sim_test::THexImage& File) {
       return S.EepromBytes.size() < File.Eeprom.size() && S.Count(ccLoadConfiguration) == 0;
     }},
    {"Configuration", [](const TChipSession& S) { return InCycle(S) && S.Count(ccLoadConfiguration) >= 1; },
     [](const TChipSession& S, const sim_test::THexImage&) {
       return S.Count(ccLoadConfiguration) == 1 && !S.ConfigWritten;
     }},
};

// One location of the chip, by name ("program 0x003", "EEPROM 0x00C", "ID 0x2001", "configuration
// word"), and its value.
using TLocation = std::pair<std::string, std::uint16_t>;

inline std::string Named(const char* Space, unsigned Address) {
  char name[32];
  std::snprintf(name, sizeof name, "%s 0x%03X", Space, Address);
  return name;
}

// The file's locations in the order the run writes them; the configuration word is Config, the
// window's.
inline std::vector<TLocation> SendingOrder(const sim_test::THexImage& File, std::uint16_t Config) {
  std::vector<TLocation> order;
  for (const auto& [word, value] : File.Program) order.emplace_back(Named("program", word), value);
  for (const auto& [byte, value] : File.Eeprom) order.emplace_back(Named("EEPROM", byte), value);
  for (const auto& [word, value] : File.Id) order.emplace_back(Named("ID", word), value);
  order.emplace_back("configuration word", Config);
  return order;
}

// What the chip took in the session.
inline std::vector<TLocation> Taken(const TChipSession& Session) {
  std::vector<TLocation> taken;
  for (const auto& [word, value] : Session.ProgramWords) taken.emplace_back(Named("program", word), value);
  for (const auto& [byte, value] : Session.EepromBytes) taken.emplace_back(Named("EEPROM", byte), value);
  for (const auto& [word, value] : Session.IdWords) taken.emplace_back(Named("ID", word), value);
  if (Session.ConfigWritten) taken.emplace_back("configuration word", Session.ConfigWord);
  return taken;
}

struct TPrefix {
  std::size_t Length = 0;  // how many of the order's locations the chip holds
  std::vector<std::string> Problems;
};

// How far into Order the chip's locations reach, and every way they are not a leading part of it
// with its values.
inline TPrefix TakenPrefix(const TChipSession& Session, const std::vector<TLocation>& Order) {
  TPrefix prefix;
  std::map<std::string, std::uint16_t> taken;
  for (const auto& [name, value] : Taken(Session)) taken[name] = value;
  for (std::size_t i = 0; i < Order.size(); ++i) {
    const auto& [name, wanted] = Order[i];
    const auto held = taken.find(name);
    if (held == taken.end()) continue;
    if (i == prefix.Length) {
      ++prefix.Length;
    } else {
      prefix.Problems.push_back(name + " was written after " + Order[prefix.Length].first + " was not");
    }
    if (held->second != wanted) {
      char values[48];
      std::snprintf(values, sizeof values, " holds 0x%04X, the file has 0x%04X", held->second, wanted);
      prefix.Problems.push_back(name + values);
    }
    taken.erase(held);
  }
  for (const auto& [name, value] : taken) prefix.Problems.push_back(name + " was written, the file has nothing there");
  // Every cycle begun was let run and wrote one of them.
  const std::size_t written = Taken(Session).size();
  if (Session.Count(ccBeginProgramming) != written) {
    prefix.Problems.push_back(std::to_string(Session.Count(ccBeginProgramming)) + " Begin Programming for " +
                              std::to_string(written) + " locations written");
  }
  return prefix;
}

// The words the run counts as sent: program words, EEPROM bytes, ID words and the configuration
// word, every message that ends in a programming cycle.
inline std::size_t CyclesSent(const TProgrammingRun& Run) {
  std::size_t cycles = 0;
  for (std::size_t i = 0; i < Run.StepsSent(); ++i) cycles += StartsCycle(Run.Plan().Steps[i].Kind);
  return cycles;
}

}  // namespace stop_phases
