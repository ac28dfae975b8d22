#pragma once
// Reads a HEX file line by line: a line ends at CR LF, a lone CR, a lone LF, Ctrl-Z or the end of
// the file. Only the first MaxRecordLineLength + 1 characters of a line are kept, which is all a
// check needs to refuse a longer one, so any file is read in constant memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class THexFile {
 public:
  THexFile() = default;
  ~THexFile();
  THexFile(const THexFile&) = delete;
  THexFile& operator=(const THexFile&) = delete;

  // Opens a regular file for reading; false with ErrorCode() set when it cannot be opened.
  // Anything else (directory, FIFO, device) is refused without being opened.
  bool Open(const std::string& Path);
  // Takes over an already open descriptor (tests feed pipes and failing devices this way).
  void Attach(int Fd);
  void Close();
  bool IsOpen() const { return Fd >= 0; }
  // Given every block read from the file, in order, so that a digest is of exactly what was read.
  using TReadWatcher = std::function<void(const char* Data, std::size_t Size)>;
  void WatchReads(TReadWatcher Watcher) { Watch = std::move(Watcher); }

  // True when no character is left or the next one is Ctrl-Z. False after a read failure (and
  // when not open), so that a caller never takes a failed file for a complete one.
  bool AtEnd();
  // Reads the next line (possibly cut, see above); at the end of the file the line is empty.
  // False, with an empty line, on a read failure or when not open.
  bool ReadLine(std::string& Line);
  // A read of the file failed (the medium went away); ErrorCode() says why.
  bool Failed() const { return ReadFailed; }
  int ErrorCode() const { return Error; }
  // ErrorCode() in words; a file refused for what it is, as such.
  std::string ErrorReason() const;

 private:
  bool Fill();            // refills the buffer; false at the end or on failure
  bool SkipPendingLF();   // after a CR: drops the LF that may follow; false on failure
  bool Fail(int Code);
  int Fd = -1;
  bool ReadFailed = false;
  bool AtFileEnd = false;
  bool PendingLF = false;  // the last line ended at a CR whose LF, if any, is still unread
  int Error = 0;
  TReadWatcher Watch;
  char Buffer[65536];
  std::size_t Pos = 0, Len = 0;
};
