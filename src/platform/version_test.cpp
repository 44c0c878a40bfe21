#include "platform/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(Version, IsTheProjectsDottedNumbers) {
  EXPECT_TRUE(std::regex_match(std::string(pc::Version()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << pc::Version();
}

}  // namespace
