#include "bench/RunPlan.h"

#include <cstdint>
#include <fstream>

// Every acting tick does one thing:
//   2 opening ticks that send nothing;
//   per data record: one tick per message, the first sent by the tick that reads the line (the
//     increments still owed before its first word, then word, increment, word, ...), and one
//     more tick that finds the record used up;
//   per line that carries nothing (end record, extended address, configuration space): one tick
//     that reads it and finds it used up at once;
//   9 configuration ticks (entry, 7 increments, configuration word) and the completing tick.
// Reading a data record clears ReadyToSend, and so does each configuration message: the tick
// after each of these also waits for the transmitter-empty event and 10 ms.
std::optional<TRunPlan> PlanRun(const std::string& HexPath) {
  std::ifstream in(HexPath);
  if (!in) return std::nullopt;
  TRunPlan plan;
  plan.ActingTicks = 2;
  int32_t wordAddress = 0;  // where the chip's counter stands
  int32_t owed = 0;         // increments owed before the next word
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++plan.Lines;
    auto byte = [&](std::size_t At) { return std::stoi(line.substr(At, 2), nullptr, 16); };
    const int32_t word = line.size() > 11 ? (byte(3) * 256 + byte(5)) / 2 : 0;
    if (line.size() <= 11 || byte(7) != 0 || word >= 0x2000) {
      ++plan.ActingTicks;
      continue;
    }
    const int words = (byte(1) + 1) / 2;
    if (word != 0) owed = word - wordAddress;  // a record at address 0 goes where the counter is
    plan.ActingTicks += owed + words + (words - 1) + 1;
    plan.Words += words;
    ++plan.TxEmptyWaits;
    wordAddress += owed + words - 1;
    owed = 1;
  }
  plan.ActingTicks += 9 + 1;
  plan.TxEmptyWaits += 9;
  return plan;
}
