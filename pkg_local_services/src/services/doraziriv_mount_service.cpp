/*
 * Checks that the mount directory, read from the settings at construction, is a directory with at
 * least one entry; only success is cached, and a missing or empty directory throws the mount hint
 * naming that path.
 */
#include "kj/local_services/doraziriv_mount_service.hpp"

#include <filesystem>

#include "kj/core/settings.hpp"

namespace kj {

DorazirivMountService::DorazirivMountService() : _mountDirectory(Settings::current().mountDirectory) {}

bool DorazirivMountService::isPresent() {
  if (_present == true) return true;
  std::error_code ec;
  // An empty mount point means the volume is not mounted.
  if (std::filesystem::is_directory(_mountDirectory, ec) &&
      std::filesystem::directory_iterator(_mountDirectory) != std::filesystem::directory_iterator()) {
    _present = true;
    return true;
  }
  throw LocalServiceNotPresentException("Be sure to mount the Doraziriv volume on local path: " + _mountDirectory +
                                        ".");
}

}  // namespace kj
