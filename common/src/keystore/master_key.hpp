#pragma once

#include <array>
#include <filesystem>

#include "util/error.hpp"

namespace cti::keystore {

inline constexpr std::size_t k_master_key_size = 32;

// The per-user key that seals stored API keys; wiped from memory when destroyed.
struct MasterKey {
  std::array<unsigned char, k_master_key_size> bytes{};

  MasterKey() = default;
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;
  MasterKey(MasterKey&&) = default;
  MasterKey& operator=(MasterKey&&) = default;
  ~MasterKey();
};

// "$XDG_CONFIG_HOME/corvane-ti/master.key", with "$HOME/.config" (else the account's home
// folder) standing in when XDG_CONFIG_HOME is unset, empty or not absolute.
Result<std::filesystem::path> master_key_path();

// Reads the master key, creating the folder (0700) and a random key file (0600) when missing.
// Refuses a folder or file that another user owns or that grants any access to group or others.
Result<MasterKey> load_or_create_master_key();

} // namespace cti::keystore
