#pragma once
// A regular file in memory (memfd), filled again for each case and handed to a run as a new
// descriptor or by path: many thousands of runs without touching the disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

class TMemoryFile {
 public:
  TMemoryFile() : Fd(memfd_create("velmora-hex", MFD_CLOEXEC)) {}
  ~TMemoryFile() {
    if (Fd >= 0) close(Fd);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  // Replaces the contents; false when the file could not be made or written. Cut after the write,
  // so that the pages of a file of about the same size are used again.
  bool Put(std::string_view Text) {
    return Fd >= 0 && pwrite(Fd, Text.data(), Text.size(), 0) == static_cast<ssize_t>(Text.size()) &&
           ftruncate(Fd, static_cast<off_t>(Text.size())) == 0;
  }
  // A descriptor of its own for the reader to close, at the start of the contents; -1 on failure.
  // It shares its offset with this file: one reader at a time.
  int Take() const {
    if (Fd < 0 || lseek(Fd, 0, SEEK_SET) != 0) return -1;
    return fcntl(Fd, F_DUPFD_CLOEXEC, 0);
  }
  // A path that opens the contents afresh, as a file chosen in the dialog is opened.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(Fd); }

 private:
  int Fd;
};
