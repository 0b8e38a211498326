// The sentences of the error type: the system's reason in the user's language.
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace halvex {
namespace {

TEST(ErrorTextTest, CommonSystemReasonsAreChineseAndTheRestAreTheSystems) {
  const struct {
    int error;
    const char* chinese;  // nullptr: the C library's text
  } cases[] = {
      {ENOENT, "文件或文件夹不存在"}, {EACCES, "没有访问权限"}, {EPERM, "没有访问权限"},
      {ENOSPC, "磁盘空间不足"},       {EDQUOT, "磁盘空间不足"}, {EFBIG, "文件超过允许的大小"},
      {EROFS, "文件系统为只读"},      {ENOTDIR, "路径中有一部分不是文件夹"},
      {EBUSY, nullptr},
  };
  for (const auto& c : cases) {
    const Error e = SystemError(ErrorCode::FolderFailed, "/plates/sieve", c.error);
    const std::string chinese = ErrorText(e, Language::Chinese);
    const std::string english = ErrorText(e, Language::English);
    const std::string system = std::strerror(c.error);
    EXPECT_EQ(chinese, "无法创建输出文件夹 \"/plates/sieve\"：" + (c.chinese ? std::string(c.chinese) : system))
        << c.error;
    // The command line keeps the system's text.
    EXPECT_NE(english.find(system), std::string::npos) << english;
  }
  // The unreadable inputs say the same.
  const Error missing = SystemError(ErrorCode::CircleListUnreadable, "c.txt", ENOENT);
  EXPECT_EQ(ErrorText(missing, Language::Chinese), "TXT file in use\nc.txt：文件或文件夹不存在");
}

// Every code has a stable name of its own and a sentence in both languages,
// and an error with a cause says the cause's sentence after its own words.
TEST(ErrorTextTest, EveryCodeHasANameAndASentenceInBothLanguages) {
  std::set<std::string> names;
  int codes = 0;
  for (int i = 1;; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    const std::string name = ErrorCodeName(code);
    if (name == "unknown") break;
    ++codes;
    // The bound of the surfaces and that of the index and records share the
    // name scripts know: both are --max-memory's.
    EXPECT_TRUE(names.insert(name).second || code == ErrorCode::MemoryBoundIndex) << name;
    Error e;
    e.code = code;
    EXPECT_FALSE(ErrorText(e, Language::English).empty()) << name;
    EXPECT_FALSE(ErrorText(e, Language::Chinese).empty()) << name;
  }
  EXPECT_GT(codes, 60);
  const Error missing = SystemError(ErrorCode::ManifestUnreadable, "p/halvex-shard-3-of-4.json", ENOENT);
  const Error shard = Error::ShardManifestBad(3, missing);
  EXPECT_EQ(ErrorText(shard, Language::English), "shard 3: " + ErrorText(missing, Language::English));
  EXPECT_EQ(ErrorText(shard, Language::Chinese), "分片 3：" + ErrorText(missing, Language::Chinese));
  EXPECT_EQ(ErrorText(Error::ShardTileUnreadable(2, 19, missing), Language::English),
            "tile 19 of shard 2: " + ErrorText(missing, Language::English));
}

}  // namespace
}  // namespace halvex
