// Starting a Linux program (Wine, objdump) with its output in files, and waiting for it with a
// time bound. Files, not pipes: Wine's helper processes keep inherited pipe ends open long after
// the program has ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessalune::e2e {

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> extraEnvironment;
  std::filesystem::path workingDirectory;
  std::filesystem::path standardOutput;
  std::filesystem::path standardError;
};

class Process {
 public:
  // Throws std::system_error when the program cannot be started.
  explicit Process(const Launch& launch);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A program still running (a failed test) is killed, so that it can't hold a window open for the
  // next test.
  ~Process();

  // The exit status, or empty when the program was still running after the bound (it is then
  // killed) or ended by a signal.
  std::optional<int> wait(std::chrono::milliseconds bound);
  bool running();

 private:
  void kill();

  pid_t pid_;
  bool reaped_ = false;
  std::optional<int> status_;
};

// Starts, waits with the bound, and gives the exit status.
std::optional<int> runToEnd(const Launch& launch, std::chrono::milliseconds bound);

}  // namespace tessalune::e2e
