#pragma once
// A program the test starts: its environment, its descriptors, and its end, waited for or forced,
// always by its own process id.
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// This process's environment without the Unset variables, with the named ones set to the given
// values.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& Set,
                                         const std::vector<std::string>& Unset = {});

class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&Actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  void Dup(int Fd, int To) { posix_spawn_file_actions_adddup2(&Actions, Fd, To); }
  // Appends what the child writes to descriptor To to the file at Path.
  void Output(const std::string& Path, int To);
  // The child reads descriptor To from the file at Path.
  void Input(const std::string& Path, int To);
  // The child runs in the directory Path.
  void WorkIn(const std::string& Path) { posix_spawn_file_actions_addchdir_np(&Actions, Path.c_str()); }
  const posix_spawn_file_actions_t* Get() const { return &Actions; }

 private:
  posix_spawn_file_actions_t Actions;
};

class TChild {
 public:
  TChild() = default;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() { Kill(); }

  // Argv[0] is the program's path. The Blocked signals start blocked in the child: one sent before
  // it unblocks them waits for it.
  bool Spawn(std::vector<std::string> Argv, std::vector<std::string> Env, const TSpawnActions& Actions,
             const std::vector<int>& Blocked = {});
  // Reaps the child if it ends within Timeout; false if it is still running.
  bool WaitForExit(std::chrono::milliseconds Timeout, int& Status);
  // Asks it to end with Signal, then kills it if it has not within Grace.
  void End(int Signal, std::chrono::milliseconds Grace);
  void Kill();
  pid_t Pid() const { return ProcessId; }

 private:
  void Forget();
  pid_t ProcessId = -1;
  int PidFd = -1;
};
