// The sentences of the error type: the system's reason in the user's language.
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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

}  // namespace
}  // namespace halvex
