// HEX input of 1, 10 and 100 MiB, as one long line and as many record lines: the whole-file check
// that comes before a run, and the whole run (its check included) through the test harness with an
// instant line and no port, its messages counted and not kept. Each case runs in a child process of
// its own, so that its peak memory is its own.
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
#include <limits>
#include <string>
#include <vector>

#include "programming/HexCheck.h"
#include "tests/support/DataRecord.h"
#include "tests/support/RunHarness.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// All 1024 words of the chip in 16-byte records, as gpasm writes them.
std::string Image(const std::string& End) {
  std::string out;
  for (unsigned address = 0; address < 0x800; address += 16) {
    std::vector<unsigned> bytes;
    for (unsigned b = 0; b < 16; ++b) bytes.push_back(b % 2 ? 0x34 : (address / 2 + b / 2) & 0xFF);
    out += DataRecord(address, bytes) + End;
  }
  return out;
}

struct TResult {
  long Lines = 0;  // of the file, as the reader cuts them
  long Words = 0;  // program words the run wrote
  bool Passed = false;  // the check let it through
  double CheckSeconds = 0;
  double RunSeconds = 0;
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

// The check of the file, then a whole run of it, to "Programming Complete" or "File Error".
TResult RunFile(const std::string& Path) {
  TResult result;
  THexFile file;
  auto start = std::chrono::steady_clock::now();
  if (file.Open(Path)) {
    const THexCheck check = CheckHexFile(file);
    result.Passed = check.Passed;
    result.Lines = check.Lines;
  }
  result.CheckSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  file.Close();
  start = std::chrono::steady_clock::now();
  TRunHarness run;
  run.CharacterUs = 0;
  run.KeepTranscript = false;
  if (run.Start(Path)) run.RunToEnd(std::numeric_limits<int64_t>::max());
  result.Words = static_cast<long>(run.Run.WordsWritten());
  result.RunSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// Runs RunFile in a child; Peak is the child's peak resident memory in MiB.
bool RunCase(const std::string& Path, TResult& Result, double& PeakMiB) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    const TResult r = RunFile(Path);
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
    // The whole image, its end record, then as many lines as fit that carry nothing.
    cases.push_back({"CR LF lines" + size, Image("\r\n") + ":00000001FF\r\n", ":020000040000FA\r\n", "", mib * MiB});
    cases.push_back({"LF lines" + size, Image("\n") + ":00000001FF\n", ":020000040000FA\n", "", mib * MiB});
  }
  // All inputs are written before the first child starts, so that every child starts from the
  // same parent: the empty file shows what a child holds before it reads anything.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    c.Path = dir + "/input" + std::to_string(i) + ".hex";
    c.Bytes = WriteInput(c.Path, c.Head, c.Unit, c.Size, c.Tail);
  }

  std::printf("The whole-file check, then a whole run without a port (TProgrammingRun, instant line), a child per case\n");
  std::printf("  one line: a colon and digits, no line end (refused at line 1); lines: 1024 words in 16-byte records,\n");
  std::printf("  the end record, then address records to the size (let through)\n");
  std::printf("  %-22s %11s %9s %6s %6s %11s %11s %11s %11s %12s\n", "input", "bytes", "lines", "check", "words",
              "check", "per MiB", "run", "per MiB", "peak memory");
  int failures = 0;
  for (const auto& c : cases) {
    TResult r;
    double peak = 0;
    if (c.Bytes < 0 || !RunCase(c.Path, r, peak)) {
      std::printf("  %-22s failed\n", c.Name.c_str());
      ++failures;
    } else {
      const double mib = static_cast<double>(c.Bytes) / MiB;
      std::printf("  %-22s %11ld %9ld %6s %6ld %8.1f ms %8.1f ms %8.1f ms %8.1f ms %8.1f MiB\n", c.Name.c_str(), c.Bytes,
                  r.Lines, r.Passed ? "passed" : "refused", r.Words, r.CheckSeconds * 1000,
                  mib > 0 ? r.CheckSeconds * 1000 / mib : 0.0, r.RunSeconds * 1000, mib > 0 ? r.RunSeconds * 1000 / mib : 0.0,
                  peak);
    }
    unlink(c.Path.c_str());
  }
  if (own) rmdir(dir.c_str());
  return failures == 0 ? 0 : 1;
}
