#pragma once
// A pseudo-terminal pair for tests and the simulated programmer: the component opens the slave
// (through VELMORA_COMn), the peer reads and writes the master.
#include <string>

class TPty {
 public:
  TPty() = default;
  ~TPty();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  // Creates the pair in raw mode; the slave descriptor is kept open only if KeepSlave is true
  // (a master without any open slave reads EIO until the slave is opened again).
  bool Open(bool KeepSlave = false);
  void CloseMaster();
  void CloseSlave();

  int Master() const { return MasterFd; }
  int Slave() const { return SlaveFd; }
  const std::string& SlavePath() const { return Path; }

  // Reads from the master what arrives within TimeoutMs (stops early once Want bytes are in).
  std::string ReadMaster(std::size_t Want, int TimeoutMs);

 private:
  int MasterFd = -1;
  int SlaveFd = -1;
  std::string Path;
};
