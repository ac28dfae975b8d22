// Reading and checking HEX input of 1, 10 and 100 MiB, as one long line and as many record
// lines, the way a run takes it (THexFile, CheckHexRecord, NextStep) but without a port. Each
// case runs in a child process of its own, so that its peak memory is its own.
//
//   velmora-bench-hex [DIR]     writes the inputs into DIR (default: a new directory in /tmp)
//
// Prints figures and judges nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "programming/HexFile.h"
#include "programming/HexRecord.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;
// A record as gpasm writes it (16 bytes at address 0); a record at address 0 is always let through.
const std::string Record = ":100000000034013402340334043405340634073434";

struct TResult {
  long Lines = 0;
  long Words = 0;
  int LastCheck = -1;  // CheckHexRecord's last result
  double Seconds = 0;
};

// Writes Head, then as many whole Units as fit into Size bytes with Tail, then Tail; returns the
// file's size, or -1.
long WriteInput(const std::string& Path, const std::string& Head, const std::string& Unit, std::size_t Size,
                const std::string& Tail) {
  FILE* out = std::fopen(Path.c_str(), "wb");
  if (!out) return -1;
  std::string chunk;
  while (chunk.size() + Unit.size() <= MiB) chunk += Unit;
  const std::size_t perChunk = chunk.size() / Unit.size();
  std::size_t units = (Size - Head.size() - Tail.size()) / Unit.size();
  long written = static_cast<long>(std::fwrite(Head.data(), 1, Head.size(), out));
  while (units > 0) {
    const std::size_t n = std::min(units, perChunk);
    written += static_cast<long>(std::fwrite(chunk.data(), Unit.size(), n, out) * Unit.size());
    units -= n;
  }
  written += static_cast<long>(std::fwrite(Tail.data(), 1, Tail.size(), out));
  return std::fclose(out) == 0 ? written : -1;
}

// What a run does with each line, up to the end of the file or the first rejected line.
TResult ReadAndCheck(const std::string& Path) {
  TResult result;
  const auto start = std::chrono::steady_clock::now();
  THexFile file;
  THexRecord record;
  if (file.Open(Path)) {
    std::string line;
    while (!file.AtEnd() && file.ReadLine(line)) {
      ++result.Lines;
      record.DataPos = 0;
      result.LastCheck = record.CheckHexRecord(line);
      if (result.LastCheck == 0) break;
      if (result.LastCheck == 2) record.ClearData();
      for (TRecordStep step; (step = record.NextStep()) != TRecordStep::UsedUp;) {
        if (step == TRecordStep::Word) ++result.Words;
      }
    }
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// Runs ReadAndCheck in a child; Peak is the child's peak resident memory in MiB.
bool RunCase(const std::string& Path, TResult& Result, double& PeakMiB) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    const TResult r = ReadAndCheck(Path);
    _exit(write(fds[1], &r, sizeof r) == sizeof r ? 0 : 1);
  }
  close(fds[1]);
  const bool got = read(fds[0], &Result, sizeof Result) == sizeof Result;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char pattern[] = "/tmp/velmora-bench-hex-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    own = true;
  }

  struct TCase {
    std::string Name, Head, Unit, Tail;
    std::size_t Size;
    std::string Path{};
    long Bytes = -1;
  };
  std::vector<TCase> cases = {{"empty file", "", "\n", "", 0}};
  for (std::size_t mib : {1, 10, 100}) {
    const std::string size = ", " + std::to_string(mib) + " MiB";
    cases.push_back({"one line" + size, ":", "0", "", mib * MiB});
    cases.push_back({"CR LF lines" + size, "", Record + "\r\n", ":00000001FF\r\n", mib * MiB});
    cases.push_back({"LF lines" + size, "", Record + "\n", ":00000001FF\n", mib * MiB});
  }
  // All inputs are written before the first child starts, so that every child starts from the
  // same parent: the empty file shows what a child holds before it reads anything.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    c.Path = dir + "/input" + std::to_string(i) + ".hex";
    c.Bytes = WriteInput(c.Path, c.Head, c.Unit, c.Size, c.Tail);
  }

  std::printf("Reading and checking without a port (THexFile, CheckHexRecord, NextStep), one child process per case\n");
  std::printf("  one line: a colon and digits, no line end; lines: 16-byte records at address 0, then the end record\n");
  std::printf("  %-22s %11s %9s %9s %11s %11s %12s\n", "input", "bytes", "lines", "words", "time", "per MiB",
              "peak memory");
  int failures = 0;
  for (const auto& c : cases) {
    TResult r;
    double peak = 0;
    if (c.Bytes < 0 || !RunCase(c.Path, r, peak)) {
      std::printf("  %-22s failed\n", c.Name.c_str());
      ++failures;
    } else {
      const double mib = static_cast<double>(c.Bytes) / MiB;
      std::printf("  %-22s %11ld %9ld %9ld %8.1f ms %8.1f ms %8.1f MiB\n", c.Name.c_str(), c.Bytes, r.Lines, r.Words,
                  r.Seconds * 1000, mib > 0 ? r.Seconds * 1000 / mib : 0.0, peak);
    }
    unlink(c.Path.c_str());
  }
  if (own) rmdir(dir.c_str());
  return failures == 0 ? 0 : 1;
}
