#pragma once
// What a process holds open, read from /proc: its descriptors on a file or device, and its threads.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <set>
#include <string>

namespace faults {

// The descriptors of this process on the file or device Target names (by device number for a
// device, so that a pty slave whose name has gone with its master still counts).
inline int DescriptorsOn(const struct stat& Target) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (stat((std::string("/proc/self/fd/") + entry->d_name).c_str(), &st) != 0) continue;
    const bool same = S_ISCHR(Target.st_mode) ? S_ISCHR(st.st_mode) && st.st_rdev == Target.st_rdev
                                              : st.st_dev == Target.st_dev && st.st_ino == Target.st_ino;
    if (same) ++count;
  }
  closedir(dir);
  return count;
}

inline int DescriptorsOn(const std::string& Path) {
  struct stat target {};
  if (stat(Path.c_str(), &target) != 0) return -1;
  return DescriptorsOn(target);
}

inline std::set<pid_t> Threads() {
  std::set<pid_t> tasks;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tasks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') tasks.insert(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  closedir(dir);
  return tasks;
}

// Blocked in futex: parked on a lock or a condition variable, not waiting on any descriptor.
inline bool Parked(pid_t Thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(Thread) + "/syscall");
  std::string call;
  return (in >> call) && call == std::to_string(SYS_futex);
}

}  // namespace faults
