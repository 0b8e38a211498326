// SHA-256 through OpenSSL: the digests sha256sum gives, and a library that
// fails (it cannot allocate) told as a failure, never recorded as a digest.
#include "platform/sha256.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "layout/disclist.h"
#include "layout/outputsettings.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(Sha256Test, DigestsAsSha256sum) {
  Sha256Digest whole;
  ASSERT_TRUE(Sha256(Bytes("abc"), 3, whole));
  EXPECT_EQ(HexOf(whole), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256Stream stream;
  stream.Update("a", 1);
  stream.Update("bc", 2);
  Sha256Digest pieces;
  ASSERT_TRUE(stream.Finish(pieces));
  EXPECT_EQ(pieces, whole);
}

std::atomic<bool> g_failAllocations{false};
extern "C" void* FailingMalloc(std::size_t n, const char*, int) {
  return g_failAllocations ? nullptr : std::malloc(n);
}
extern "C" void* FailingRealloc(void* p, std::size_t n, const char*, int) {
  return g_failAllocations ? nullptr : std::realloc(p, n);
}
extern "C" void FailingFree(void* p, const char*, int) { std::free(p); }

// Once a failed digest was recorded as 32 zero bytes, a valid-looking digest
// of nothing in particular.
TEST(Sha256Test, LibraryThatCannotAllocateFailsTheDigest) {
  if (!CRYPTO_set_mem_functions(FailingMalloc, FailingRealloc, FailingFree)) {
    GTEST_SKIP() << "OpenSSL allocated before this test; it runs on its own under CTest";
  }
  test::TempDir dir;
  test::WriteText(dir / "c.txt", "1 2 3\n");
  test::WriteText(dir / "s.txt", "3000 2000 1 0.5 1500 1000\n1000 8 4 3\n");
  Sha256Digest digest;
  ASSERT_TRUE(Sha256(Bytes("abc"), 3, digest));  // the library set up while it can allocate
  g_failAllocations = true;
  const bool oneShot = Sha256(Bytes("abc"), 3, digest);
  Sha256Stream stream;
  stream.Update("abc", 3);
  const bool streamed = stream.Finish(digest);
  DiscList list;
  const Error listError = ReadDiscList(dir / "c.txt", list);
  OutputSettings s;
  const Error settingsError = LoadOutputSettings(dir / "s.txt", s);
  g_failAllocations = false;
  EXPECT_FALSE(oneShot);
  EXPECT_FALSE(streamed);
  EXPECT_EQ(listError.code, ErrorCode::DigestFailed);
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_EQ(settingsError.code, ErrorCode::DigestFailed);
}

}  // namespace
}  // namespace halvex
