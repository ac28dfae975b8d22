#include "programming/HexFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/LastError.h"
#include "programming/HexRecord.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char CtrlZ = 26;
constexpr std::size_t KeptLength = MaxRecordLineLength + 1;

// First CR, LF or Ctrl-Z in [From, To), or To. One pass: a search per character would run to
// the end of the buffer for every line of a file that lacks one of them.
const char* FindLineEnd(const char* From, const char* To) {
  return std::find_if(From, To, [](char Ch) { return Ch == CR || Ch == LF || Ch == CtrlZ; });
}

}  // namespace

THexFile::~THexFile() { Close(); }

bool THexFile::Open(const std::string& Path) {
  Close();
  // Look before opening: opening a device or a FIFO has effects of its own (or blocks).
  auto Refuse = [this](int Code) {
    Error = Code;
    return false;
  };
  struct stat Info {};
  if (stat(Path.c_str(), &Info) != 0) return Refuse(errno);
  if (S_ISDIR(Info.st_mode)) return Refuse(EISDIR);
  if (!S_ISREG(Info.st_mode)) return Refuse(EINVAL);
  const int NewFd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (NewFd < 0) return Refuse(errno);
  // The path may have been replaced in between.
  if (fstat(NewFd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    const int Code = S_ISDIR(Info.st_mode) ? EISDIR : EINVAL;
    close(NewFd);
    return Refuse(Code);
  }
  fcntl(NewFd, F_SETFL, fcntl(NewFd, F_GETFL) & ~O_NONBLOCK);
  Attach(NewFd);
  return true;
}

void THexFile::Attach(int NewFd) {
  Close();
  Fd = NewFd;
}

void THexFile::Close() {
  if (Fd >= 0) close(Fd);  // nothing was written, so a failing close loses nothing
  Fd = -1;
  ReadFailed = AtFileEnd = PendingLF = false;
  Error = 0;
  Pos = Len = 0;
}

std::string THexFile::ErrorReason() const {
  // Open refuses anything but a regular file; the system's word for that is no help.
  if (Error == EINVAL && Fd < 0) return "not a regular file";
  return platform::ErrorMessage(Error);
}

bool THexFile::Fail(int Code) {
  ReadFailed = true;
  Error = Code;
  return false;
}

bool THexFile::Fill() {
  Pos = Len = 0;
  if (AtFileEnd || ReadFailed) return false;
  for (;;) {
    const ssize_t n = read(Fd, Buffer, sizeof Buffer);
    if (n > 0) {
      Len = static_cast<std::size_t>(n);
      if (Watch) Watch(Buffer, Len);
      return true;
    }
    if (n == 0) {
      AtFileEnd = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // An attached descriptor may be non-blocking: wait for it instead of spinning.
      pollfd Wait{Fd, POLLIN, 0};
      if (poll(&Wait, 1, -1) < 0 && errno != EINTR) return Fail(errno);
      continue;
    }
    return Fail(errno);
  }
}

bool THexFile::SkipPendingLF() {
  if (!PendingLF) return true;
  if (Pos == Len && !Fill()) {
    if (ReadFailed) return false;
    PendingLF = false;
    return true;
  }
  PendingLF = false;
  if (Buffer[Pos] == LF) ++Pos;
  return true;
}

bool THexFile::AtEnd() {
  if (Fd < 0 || ReadFailed || !SkipPendingLF()) return false;
  if (Pos == Len && !Fill()) return !ReadFailed;
  return Buffer[Pos] == CtrlZ;
}

bool THexFile::ReadLine(std::string& Line) {
  Line.clear();
  if (Fd < 0) return Fail(EBADF);
  if (ReadFailed || !SkipPendingLF()) return false;
  for (;;) {
    if (Pos == Len && !Fill()) {
      if (!ReadFailed) return true;
      Line.clear();  // a cut line must never pass for a whole one
      return false;
    }
    const char* From = Buffer + Pos;
    const char* End = FindLineEnd(From, Buffer + Len);
    const std::size_t Length = static_cast<std::size_t>(End - From);
    Line.append(From, std::min(Length, KeptLength - Line.size()));
    Pos += Length;
    if (Pos == Len) continue;
    const char Ch = Buffer[Pos];
    if (Ch == CtrlZ) return true;  // left in place: the file ends here
    ++Pos;
    PendingLF = Ch == CR;
    return true;
  }
}
