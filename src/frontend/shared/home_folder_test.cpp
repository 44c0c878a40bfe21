#include "frontend/shared/home_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

TEST(InHomeFolder, ReadsOnlyALeadingTilde) {
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* name;
    const char* typed;
    const char* read;
  } cases[] = {
      {"an image in the home folder", "~/one.img", "/home/someone/one.img"},
      {"the home folder itself", "~", "/home/someone"},
      {"another user's folder", "~other/one.img", "~other/one.img"},
      {"a tilde inside", "/x/~/one.img", "/x/~/one.img"},
      {"a plain path", "one.img", "one.img"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::InHomeFolder(c.typed), c.read) << c.name;
}

// An empty $HOME is no home folder: ~/x must not become /x.
TEST(InHomeFolder, AnEmptyHomeIsThePasswordDatabases) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  ASSERT_NE(pw->pw_dir, nullptr);
  const std::string expected = std::string(pw->pw_dir) + "/one.img";
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(pc::InHomeFolder("~/one.img"), expected) << (value ? "HOME empty" : "HOME unset");
  }
}

}  // namespace
