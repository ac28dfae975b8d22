#pragma once
// Reads a HEX file line by line: a line ends at CR LF, a lone CR, a lone LF, Ctrl-Z or the end of
// the file. Only the first MaxRecordLineLength + 1 characters of a line are kept, which is all a
// check needs to refuse a longer one, so any file is read in constant memory.
#include <string>

class THexFile {
 public:
  THexFile() = default;
  ~THexFile();
  THexFile(const THexFile&) = delete;
  THexFile& operator=(const THexFile&) = delete;

  // Opens a regular file for reading; false with ErrorCode() set when it cannot be opened.
  bool Open(const std::string& Path);
  // Takes over an already open descriptor (tests feed pipes and failing devices this way).
  void Attach(int Fd);
  void Close();
  bool IsOpen() const { return Fd >= 0; }

  // True when no character is left or the next one is Ctrl-Z; also true after a read failure.
  bool AtEnd();
  // Reads the next line (possibly cut, see above). False on a read failure.
  bool ReadLine(std::string& Line);
  // A read of the file failed (the medium went away); ErrorCode() says why.
  bool Failed() const { return ReadFailed; }
  int ErrorCode() const { return Error; }

 private:
  bool Fill();  // refills the buffer; false at the end or on failure
  int Fd = -1;
  bool ReadFailed = false;
  bool AtFileEnd = false;
  int Error = 0;
  char Buffer[65536];
  std::size_t Pos = 0, Len = 0;
};
