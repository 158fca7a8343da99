#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "env/env.hpp"

namespace cti::test {

// Sets and unsets variables of this process's environment for a test, and puts every one
// back as it was when destroyed.
class ScopedEnv {
public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

private:
  void save(const std::string& name) {
    if (saved_.count(name) == 0) {
      saved_[name] = env::raw(name.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace cti::test
