#include "tests/e2e/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tessalune::e2e {
namespace {

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = std::ranges::any_of(extra, [&](const auto& added) {
      return text.starts_with(added.first) && text.size() > added.first.size() && text[added.first.size()] == '=';
    });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(std::string(name).append("=").append(value));
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Process::Process(const Launch& launch) {
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> arguments = launch.argv;
  std::vector<std::string> environment = environmentWith(launch.extraEnvironment);
  const std::vector<char*> argumentPointers = pointersTo(arguments);
  const std::vector<char*> environmentPointers = pointersTo(environment);
  const std::string directory = launch.workingDirectory.string();
  const std::string outPath = launch.standardOutput.string();
  const std::string errPath = launch.standardError.string();

  pid_ = fork();  // NOLINT(cppcoreguidelines-prefer-member-initializer): only once all of the above is ready
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // A group of its own, so that a hung run is killed with everything it started.
    setpgid(0, 0);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || error < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    _exit(127);
  }
}

Process::~Process() {
  if (running()) kill();
}

bool Process::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return false;
}

std::optional<int> Process::wait(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void Process::kill() {
  ::kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
}

std::optional<int> runToEnd(const Launch& launch, std::chrono::milliseconds bound) {
  Process process(launch);
  return process.wait(bound);
}

}  // namespace tessalune::e2e
