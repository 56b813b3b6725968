#pragma once
#include <string>

#include "kj/local_services/local_service.hpp"

namespace kj {

// The mounted media volume: present when its mount folder lists at least one entry. Only a
// positive result is cached, so each call looks again until the volume is there.
class DorazirivMountService final : public AbstractService, public Singleton<DorazirivMountService> {
 public:
  bool isPresent() override;
  const std::string& mountDirectory() const { return _mountDirectory; }  // setting mountDirectory

 private:
  friend class Singleton<DorazirivMountService>;
  DorazirivMountService();
  std::string _mountDirectory;
};

}  // namespace kj
