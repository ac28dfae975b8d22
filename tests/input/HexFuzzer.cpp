// Arbitrary bytes as a HEX file, through a real programming run without a port: every message is
// read as the chip reads it, and the words written and the end are held against record_model,
// which reads the same bytes on its own. A read of its own through THexFile holds the reader to
// the model's lines, and each line (up to the first refused one) holds CheckHexRecord to the
// model's answer in the state the model says a run is in there. A passed file's plan walks the
// program words as its records do.
//
// Each input is read both ways a run can take it: as a file opened by its path (one read takes
// it all), checked whole before the run, and through a packet socket in small pieces, unchecked,
// so that line ends and CR LF pairs fall across reads.
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "programming/HexFile.h"
#include "programming/HexRecord.h"
#include "tests/input/RecordModel.h"
#include "tests/input/RunVersusModel.h"
#include "tests/programming/PlanVersusWalk.h"
#include "tests/support/MemoryFile.h"

namespace {

[[noreturn]] void Broken(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "invariant broken: %s (\"", What);
  for (unsigned char Ch : Detail) std::fprintf(stderr, Ch >= 32 && Ch < 127 ? "%c" : "\\x%02X", Ch);
  std::fprintf(stderr, "\")\n");
  std::abort();
}

#define REQUIRE(Condition, Detail) \
  do {                             \
    if (!(Condition)) Broken(#Condition, Detail); \
  } while (0)

// The first Count lines as the model cuts them (one more than there are: all, then the end), and
// AtEnd asked twice reads nothing.
void ReadLines(THexFile& File, const std::vector<std::string>& Expected, std::size_t Count) {
  for (std::size_t Next = 0; Next < Count; ++Next) {
    const bool AtEnd = File.AtEnd();
    REQUIRE(!File.Failed(), std::string());
    REQUIRE(AtEnd == File.AtEnd(), std::string());
    if (AtEnd) {
      REQUIRE(Next == Expected.size(), std::string());
      return;
    }
    std::string Line;
    REQUIRE(File.ReadLine(Line), Line);
    REQUIRE(Next < Expected.size() && Line == Expected[Next], Line);
  }
}

// The checker on each line, with the counter where the model says a run has it when it reads the
// line, up to the first refused one.
void CheckLines(const std::vector<std::string>& Lines) {
  THexRecord Record;
  for (const std::string& Line : Lines) {
    const THexRecord Before = Record;
    const record_model::TExpected Want = record_model::Expect(Line, Record.WordAddress, Record.PendingIncrements);
    const int Result = Record.CheckHexRecord(Line);
    REQUIRE(Result == Want.Result, Line);
    REQUIRE(Record.WordAddress == Before.WordAddress, Line);
    if (Result == rcRejected) return;
    if (Result == rcData) {
      const record_model::TParsed P = record_model::Parse(Line);
      REQUIRE(P.Digits && P.CountMatches && P.ChecksumRight && P.Type == 0, Line);
      REQUIRE(!Want.Words.empty() && Record.Words.Count == static_cast<int32_t>(Want.Words.size()) && Record.DataPos == 0, Line);
      for (std::size_t i = 0; i < Want.Words.size(); ++i) REQUIRE(Record.Words.Value[i] == Want.Words[i].Value, Line);
      Record.WordAddress = Want.Words.back().Address;
      Record.PendingIncrements = 1;
    } else {
      REQUIRE(Record.Words == Before.Words, Line);
      REQUIRE(Record.PendingIncrements == Before.PendingIncrements, Line);
    }
  }
}

// The read end of a packet socket with all of Text queued in pieces of 1 to 17 bytes, at most 128
// of them (a zero-length packet would read as the end), so that each read returns one piece; -1
// when more than the socket holds. Queued in one call: the reads are what is tested.
int Packets(const std::string& Text) {
  int Ends[2];
  REQUIRE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Ends) == 0, std::string());
  std::size_t Piece = 1 + Text.size() % 17;
  Piece = std::max(Piece, Text.size() / 128 + 1);
  std::vector<iovec> Pieces;
  std::vector<mmsghdr> Messages;
  for (std::size_t At = 0; At < Text.size(); At += Piece)
    Pieces.push_back({const_cast<char*>(Text.data() + At), std::min(Piece, Text.size() - At)});
  for (iovec& One : Pieces) {
    Messages.push_back({});
    Messages.back().msg_hdr.msg_iov = &One;
    Messages.back().msg_hdr.msg_iovlen = 1;
  }
  const int Sent = Messages.empty() ? 0 : sendmmsg(Ends[1], Messages.data(), static_cast<unsigned>(Messages.size()),
                                                    MSG_DONTWAIT | MSG_NOSIGNAL);
  close(Ends[1]);
  if (Sent != static_cast<int>(Messages.size())) {
    close(Ends[0]);
    return -1;
  }
  return Ends[0];
}

// A run stays within the chip: its plan is a few thousand messages at most.
constexpr int64_t MostSteps = 100'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::vector<std::string> Lines = record_model::Lines(Text);
  const record_model::TRun Want = record_model::ExpectRun(Lines);
  CheckLines(Lines);

  static TMemoryFile Memory;
  REQUIRE(Memory.Put(Text), std::string());
  {
    THexFile File;
    REQUIRE(File.Open(Memory.Path()), std::string());
    ReadLines(File, Lines, Lines.size() + 1);
  }
  // By path the whole file is checked first: refused, the chip is not touched and the reason
  // names the line; passed, the run is the model's.
  const record_model::TCheck Checked = record_model::ExpectCheck(Lines);
  const std::string Differs = RunVersusModel(Want, Checked, Memory.Path(), MostSteps);
  REQUIRE(Differs.empty(), "by path: " + Differs);
  if (Checked.Passed) {
    const std::string Walk = PlanVersusWalk(Memory.Path(), CheckHexFile(Memory.Path()));
    REQUIRE(Walk.empty(), "the plan: " + Walk);
  }

  // Behind lines that carry nothing (extended address 0), so that the reader's 64 KiB buffer ends
  // 16 bytes into the input and its lines are cut between two reads: the same answer, at the
  // model's line 4095 lines further on. For one input in 32: the padding is 64 KiB to read.
  if (Size > 0 && Data[0] % 32 == 0) {
    constexpr int PaddingLines = 4095;
    std::string Padded;
    for (int i = 0; i < PaddingLines; ++i) Padded += ":020000040000FA\n";
    Padded += Text;
    static TMemoryFile Long;
    REQUIRE(Long.Put(Padded), std::string());
    const THexCheck Got = CheckHexFile(Long.Path());
    const std::size_t Line = Checked.Line > 0 ? Checked.Line + PaddingLines : 0;
    REQUIRE(Got.Passed == Checked.Passed && (Checked.Passed || static_cast<std::size_t>(Got.Line) == Line),
            "past the reader's buffer: " + Got.Reason + ", the model refuses at line " + std::to_string(Line));
  }

  // In pieces, as far as the check reads (a read per piece is what makes this way slow): the
  // same answer, and the same plan, as from the file. More than the socket holds is read as a
  // file only.
  if (const int Fd = Packets(Text); Fd >= 0) {
    THexFile File;
    File.Attach(Fd);
    ReadLines(File, Lines, Want.LinesRead < Lines.size() ? Want.LinesRead : Lines.size() + 1);
  }
  if (const int Fd = Packets(Text); Fd >= 0) {
    THexFile File;
    File.Attach(Fd);
    const THexCheck Pieces = CheckHexFile(File);
    const THexCheck Whole = CheckHexFile(Memory.Path());
    REQUIRE(Pieces.Passed == Whole.Passed && Pieces.Reason == Whole.Reason, "through packets: " + Pieces.Reason);
    REQUIRE(Pieces.Plan.Steps == Whole.Plan.Steps, "through packets: another plan");
  }
  return 0;
}
