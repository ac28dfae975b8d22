// Arbitrary bytes as a HEX file: read with the real reader, every line through the checker, and
// each accepted record through the steps of a run (the owed increments and the words), without a
// port. Everything is held against record_model, which reads the same bytes on its own.
//
// Each input is read twice: as a file opened by its path (one read takes it all), and through a
// packet socket in small pieces, so that line ends and CR LF pairs fall across reads.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "programming/HexFile.h"
#include "programming/HexRecord.h"
#include "tests/input/RecordModel.h"

namespace {

[[noreturn]] void Broken(const char* What, const std::string& Line) {
  std::fprintf(stderr, "invariant broken: %s (line \"", What);
  for (unsigned char Ch : Line) std::fprintf(stderr, Ch >= 32 && Ch < 127 ? "%c" : "\\x%02X", Ch);
  std::fprintf(stderr, "\")\n");
  std::abort();
}

#define REQUIRE(Condition, Line) \
  do {                           \
    if (!(Condition)) Broken(#Condition, Line); \
  } while (0)

// What Timer1Timer does with the lines of a file, up to the end of the file or the first refusal.
void Run(THexFile& File, const std::vector<std::string>& Expected) {
  THexRecord Record;
  std::size_t Next = 0;
  for (;;) {
    const bool AtEnd = File.AtEnd();
    REQUIRE(!File.Failed(), std::string());
    REQUIRE(AtEnd == File.AtEnd(), std::string());  // asking again reads nothing
    if (AtEnd) {
      REQUIRE(Next == Expected.size(), std::string());
      return;
    }
    std::string Line;
    REQUIRE(File.ReadLine(Line), Line);
    REQUIRE(Next < Expected.size() && Line == Expected[Next], Line);
    ++Next;

    const THexRecord Before = Record;
    const record_model::TExpected Want = record_model::Expect(Line, Record.WordAddress, Record.PendingIncrements);
    Record.DataPos = 0;
    const int Result = Record.CheckHexRecord(Line);
    REQUIRE(Result == Want.Result, Line);
    REQUIRE(Record.WordAddress == Before.WordAddress, Line);
    if (Result == 1) {
      const record_model::TParsed P = record_model::Parse(Line);
      REQUIRE(P.Digits && P.CountMatches && P.ChecksumRight && P.Type == 0, Line);
    } else {
      REQUIRE(Record.DataChars == Before.DataChars, Line);
    }
    if (Result == 0) return;  // the run ends with "File Error"
    if (Result == 2) {
      REQUIRE(Record.PendingIncrements == Before.PendingIncrements, Line);
      Record.ClearData();
    }

    // The record's steps; a record reaches no further than program memory, so they are few.
    std::size_t Word = 0;
    int32_t Increments = 0;
    for (int Step = 0;; ++Step) {
      REQUIRE(Step <= 0x400 + 16, Line);
      const int32_t Address = Record.WordAddress;
      const int32_t Owed = Record.PendingIncrements;
      const TRecordStep What = Record.NextStep();
      REQUIRE(Record.DataPos >= 0 && Record.DataPos <= 32 && Record.DataPos % 4 == 0, Line);
      if (What == TRecordStep::UsedUp) break;
      if (What == TRecordStep::Increment) {
        REQUIRE(Owed > 0 && Record.PendingIncrements == Owed - 1 && Record.WordAddress == Address + 1, Line);
        if (Word == 0) ++Increments;
        continue;
      }
      REQUIRE(Owed == 0 && Record.PendingIncrements == 1 && Record.WordAddress == Address, Line);
      REQUIRE(Record.WordFrame.size() == 16, Line);
      for (char Ch : Record.WordFrame) REQUIRE(Ch == '\x00' || Ch == '\x7F', Line);
      REQUIRE(Record.WordFrame.front() == '\x7F' && Record.WordFrame.back() == '\x7F', Line);
      REQUIRE(Word < Want.Words.size(), Line);
      REQUIRE((record_model::TWord{Address, record_model::FrameWord(Record.WordFrame)} == Want.Words[Word]), Line);
      ++Word;
    }
    REQUIRE(Word == Want.Words.size() && Increments == Want.Increments, Line);
  }
}

void ThroughFile(const std::string& Text, const std::vector<std::string>& Expected) {
  static const int Memory = memfd_create("hex-input", MFD_CLOEXEC);
  static const std::string Path = "/proc/self/fd/" + std::to_string(Memory);
  REQUIRE(Memory >= 0, std::string());
  REQUIRE(ftruncate(Memory, 0) == 0, std::string());
  REQUIRE(pwrite(Memory, Text.data(), Text.size(), 0) == static_cast<ssize_t>(Text.size()), std::string());
  THexFile File;
  REQUIRE(File.Open(Path), std::string());
  Run(File, Expected);
}

void ThroughPackets(const std::string& Text, const std::vector<std::string>& Expected) {
  int Ends[2];
  REQUIRE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Ends) == 0, std::string());
  // Pieces of 1 to 17 bytes, at most 128 of them, all queued before reading starts (a zero-length
  // packet would read as the end). Each read then returns exactly one piece.
  std::size_t Piece = 1 + Text.size() % 17;
  Piece = std::max(Piece, Text.size() / 128 + 1);
  for (std::size_t At = 0; At < Text.size(); At += Piece) {
    if (send(Ends[1], Text.data() + At, std::min(Piece, Text.size() - At), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      close(Ends[0]);  // more than the socket holds: this input is read as a file only
      close(Ends[1]);
      return;
    }
  }
  close(Ends[1]);
  THexFile File;
  File.Attach(Ends[0]);
  Run(File, Expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::vector<std::string> Expected = record_model::Lines(Text);
  ThroughFile(Text, Expected);
  ThroughPackets(Text, Expected);
  return 0;
}
