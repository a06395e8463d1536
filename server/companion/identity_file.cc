/*
 * Loads this computer's key pair from a seed file, or makes the seed on the first run. The file
 * holds just the seed and the pair is derived from it on each call, so the same file keeps giving
 * the same identity.
 */
#include "server/companion/identity_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/computer/protocol/link_text.h"
#include "app/platform/files/atomic_file.h"
#include "server/companion/companion_error.h"

namespace hv::companion {
namespace {

std::string damaged(const std::filesystem::path& file) {
  return "The key file " + file.string() +
         " is damaged. Restore it from a backup, or delete it to give this computer a new "
         "identity and pair your devices again.";
}

}  // namespace

platform::Ed25519KeyPair loadOrMakeIdentity(const std::filesystem::path& file,
                                            const platform::Crypto& crypto) {
  std::error_code error;
  // `exists` also returns false when the check itself fails, for example in a folder that may not
  // be searched. Testing `error` keeps that from passing for a missing file and sends it to the
  // read error below.
  if (!std::filesystem::exists(file, error) && !error) {
    const Bytes random = crypto.randomBytes(32);
    std::array<std::uint8_t, 32> seed{};
    std::copy(random.begin(), random.end(), seed.begin());
    try {
      // The seed is written before the pair is returned, so no caller gets an identity that the
      // next start could not load.
      platform::writeFileAtomically(file, link::toBase64(seed) + "\n");
    } catch (const std::system_error& failure) {
      throw CompanionError("Harmovia Server can’t write its key file " + file.string() + " (" +
                           failure.code().message() + ").");
    }
    return crypto.keyPairFromSeed(seed);
  }
  std::ifstream in(file, std::ios::binary);
  if (error || !in)
    throw CompanionError("Harmovia Server can’t read its key file " + file.string() + ".");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto seed = link::fixedFromBase64<32>(text);
  if (!seed) throw CompanionError(damaged(file));
  return crypto.keyPairFromSeed(*seed);
}

}  // namespace hv::companion
