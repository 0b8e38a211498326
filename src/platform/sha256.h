// SHA-256 digests, through OpenSSL (which uses the processor's SHA
// instructions where it has them), so that `sha256sum` checks what we record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace halvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `size` bytes; false (and `digest` not to be used) when the
// library fails, which it does only when memory is short.
[[nodiscard]] bool Sha256(const std::uint8_t* data, std::size_t size, Sha256Digest& digest);

// A digest fed piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(const void* data, std::size_t size);
  // The digest of all that was fed; false when the library failed on the way.
  [[nodiscard]] bool Finish(Sha256Digest& digest);

 private:
  void* ctx_;  // OpenSSL's EVP_MD_CTX
  bool bOk_;
};

// The digest of a whole file and its size, read in pieces. `code` names the
// failure (SettingsUnreadable, CircleListUnreadable, ...) when it cannot be
// read; DigestFailed when the library fails.
[[nodiscard]] Error Sha256OfFile(const std::string& path, ErrorCode code, Sha256Digest& digest, long long& size);

// Lower-case hex, as sha256sum prints it.
std::string HexOf(const Sha256Digest& digest);
// The digest from 64 hex digits; false when `hex` is not that.
bool DigestFromHex(const std::string& hex, Sha256Digest& digest);

}  // namespace halvex
