#include "platform/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace halvex {

namespace {

// SHA-256 from the default provider, fetched once. The library is set up
// without reading the system's OpenSSL configuration: a digest needs none of
// it, and reading it was a tenth of a small run's time.
const EVP_MD* Md() {
  static const EVP_MD* md = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return EVP_MD_fetch(nullptr, "SHA256", nullptr);
  }();
  return md;
}

}  // namespace

bool Sha256(const std::uint8_t* data, std::size_t size, Sha256Digest& digest) {
  unsigned int length = 0;
  const EVP_MD* md = Md();
  return md && EVP_Digest(data, size, digest.data(), &length, md, nullptr) == 1 && length == digest.size();
}

Sha256Stream::Sha256Stream() {
  const EVP_MD* md = Md();  // first: it sets the library up
  ctx_ = EVP_MD_CTX_new();
  bOk_ = md && ctx_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), md, nullptr) == 1;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::Update(const void* data, std::size_t size) {
  if (bOk_) bOk_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) == 1;
}

bool Sha256Stream::Finish(Sha256Digest& digest) {
  unsigned int length = 0;
  if (bOk_) bOk_ = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length) == 1 && length == digest.size();
  return bOk_;
}

Error Sha256OfFile(const std::string& path, ErrorCode code, Sha256Digest& digest, long long& size) {
  size = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(code, path, errno);
  Sha256Stream stream;
  // As large as the file (up to 1 MiB), and not cleared: a settings file
  // of a few bytes costs no megabyte of fresh pages.
  struct stat st {};
  std::size_t bytes = std::size_t{1} << 20;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(bytes)) {
    bytes = static_cast<std::size_t>(st.st_size) + 1;
  }
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    stream.Update(buffer.get(), static_cast<std::size_t>(n));
    size += n;
  }
  ::close(fd);
  if (error) return SystemError(code, path, error);
  if (!stream.Finish(digest)) return SystemError(ErrorCode::DigestFailed, path, 0);
  return {};
}

std::string HexOf(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}

bool DigestFromHex(const std::string& hex, Sha256Digest& digest) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    digest[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace halvex
