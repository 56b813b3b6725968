#include "kj/core/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "kj/core/process.hpp"

namespace kj::interrupt {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
std::multimap<std::string, int> g_inProgress;  // final path -> guards holding it
std::vector<std::function<void(int)>> g_onStop;
std::atomic<int> g_messageFd{-1};

// A partial named ".<name>.<pid>.<anything>" belongs to the process of that id: another one
// that still runs (a second command writing a document of the same name into the shared
// temporary folder) is writing it now.
bool ofOtherLiveProcess(std::string_view rest) {
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return false;
  const std::string_view digits = rest.substr(0, dot);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

void removePartials(const fs::path& finalPath) {
  const std::string prefix = "." + finalPath.filename().string() + ".";
  if (prefix.size() < 3) return;
  std::error_code error;
  for (fs::directory_iterator it(finalPath.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        !ofOtherLiveProcess(std::string_view(name).substr(prefix.size()))) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

PartialWork::PartialWork(std::vector<fs::path> finalPaths)
    : _finalPaths(std::move(finalPaths)), _exceptionsAtStart(std::uncaught_exceptions()) {
  std::lock_guard lock(g_mutex);
  for (const auto& path : _finalPaths) {
    removePartials(path);
    g_inProgress.emplace(path.string(), 0);
  }
}

PartialWork::~PartialWork() {
  std::lock_guard lock(g_mutex);
  const bool failed = std::uncaught_exceptions() > _exceptionsAtStart;
  for (const auto& path : _finalPaths) {
    if (failed) removePartials(path);
    const auto it = g_inProgress.find(path.string());
    if (it != g_inProgress.end()) g_inProgress.erase(it);
  }
}

void onStop(std::function<void(int)> action) {
  std::lock_guard lock(g_mutex);
  g_onStop.push_back(std::move(action));
}

void installStopHandler() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int signal = 0;
    while (sigwait(&stops, &signal) != 0) {
    }
    // The work goes on in the other threads meanwhile; what it writes now is removed below
    // and the process ends before it could rename anything into place.
    // One write, so that the line is not cut by another thread's output.
    const std::string line = "kjrunner: stopped by signal " + std::to_string(signal) + " (" + ::strsignal(signal) +
                             "); partial files are removed\n";
    const int fd = g_messageFd.load();
    if (::write(fd >= 0 ? fd : STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nothing more to tell anyone.
    }
    // A child cut off in the middle (cp) must have ended before its partial files are removed.
    terminateAllChildren(std::chrono::milliseconds(1500));
    {
      std::lock_guard lock(g_mutex);
      for (const auto& [path, unused] : g_inProgress) removePartials(path);
      for (const auto& action : g_onStop) action(signal);
    }
    ::_exit(128 + signal);
  }).detach();
}

void setStopMessageDescriptor(int fd) { g_messageFd = fd; }

}  // namespace kj::interrupt
