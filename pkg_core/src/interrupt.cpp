#include "kj/core/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "kj/core/process.hpp"

namespace kj::interrupt {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
std::multimap<std::string, int> g_inProgress;  // final path -> guards holding it
std::vector<std::function<void()>> g_onStop;

}  // namespace

void removePartials(const fs::path& finalPath) {
  const std::string prefix = "." + finalPath.filename().string() + ".";
  if (prefix.size() < 3) return;
  std::error_code error;
  for (fs::directory_iterator it(finalPath.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

PartialWork::PartialWork(std::vector<fs::path> finalPaths) : _finalPaths(std::move(finalPaths)) {
  std::lock_guard lock(g_mutex);
  for (const auto& path : _finalPaths) {
    removePartials(path);
    g_inProgress.emplace(path.string(), 0);
  }
}

PartialWork::~PartialWork() {
  std::lock_guard lock(g_mutex);
  for (const auto& path : _finalPaths) {
    const auto it = g_inProgress.find(path.string());
    if (it != g_inProgress.end()) g_inProgress.erase(it);
  }
}

void onStop(std::function<void()> action) {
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
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nothing more to tell anyone.
    }
    terminateAllChildren();
    {
      std::lock_guard lock(g_mutex);
      for (const auto& [path, unused] : g_inProgress) removePartials(path);
      for (const auto& action : g_onStop) action();
    }
    ::_exit(128 + signal);
  }).detach();
}

}  // namespace kj::interrupt
