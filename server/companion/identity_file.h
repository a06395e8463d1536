// The computer's identity: an Ed25519 key pair from a seed kept in a file of its own.
#pragma once

#include <filesystem>

#include "app/platform/crypto.h"

namespace hv::companion {

/// The key pair of the seed kept in `file` (standard base64 of 32 bytes, one line). When the
/// file does not exist, makes a new seed and writes it there atomically, readable by its
/// owner only. Raises `CompanionError` when the file exists but cannot be read or holds no
/// seed: making a new identity then would silently unpair every device. Blocking.
platform::Ed25519KeyPair loadOrMakeIdentity(const std::filesystem::path& file,
                                            const platform::Crypto& crypto);

}  // namespace hv::companion
