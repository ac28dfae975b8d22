/*
 * Wraps a pseudo-terminal pair opened with openpty: Open puts the line in raw mode, marks both
 * descriptors close-on-exec and keeps or closes the slave, and ReadMaster gathers what the master
 * receives until it has Want bytes or its time runs out. The destructor closes whatever is still
 * open.
 */
#include "emulator/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

TPty::~TPty() {
  CloseSlave();
  CloseMaster();
}

bool TPty::Open(bool KeepSlave) {
  char name[128];
  int master = -1, slave = -1;
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // Close-on-exec keeps a process started later from inheriting either end, which would hold the
  // slave open and keep the master from ever reading EIO.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  MasterFd = master;
  Path = name;
  if (KeepSlave) {
    SlaveFd = slave;
  } else {
    close(slave);
  }
  return true;
}

void TPty::CloseMaster() {
  if (MasterFd >= 0) close(MasterFd);
  MasterFd = -1;
}

void TPty::CloseSlave() {
  if (SlaveFd >= 0) close(SlaveFd);
  SlaveFd = -1;
}

std::string TPty::ReadMaster(std::size_t Want, int TimeoutMs) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (got.size() < Want) {
    // The time left is worked out again on each pass, so the whole call waits at most TimeoutMs; a
    // TimeoutMs of 0 returns an empty string without polling.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{MasterFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(MasterFd, buf, sizeof buf);
    if (n <= 0) break;  // EIO: no slave open
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}
