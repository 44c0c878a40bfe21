#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

pc::Result<int> Half(int n) {
  if (n % 2 != 0) return pc::Fail(std::to_string(n) + " is odd");
  return n / 2;
}

pc::Result<void> Even(int n) {
  if (n % 2 != 0) return pc::Fail(std::to_string(n) + " is odd");
  return {};
}

TEST(Result, AValueOrTheReasonThereIsNone) {
  struct Row {
    const char* name;
    int n;
    bool ok;
    int value;
    std::string reason;
  };
  const Row rows[] = {
      {"even", 8, true, 4, ""},
      {"zero", 0, true, 0, ""},
      {"odd", 7, false, 0, "7 is odd"},
  };
  for (const Row& row : rows) {
    const pc::Result<int> half = Half(row.n);
    EXPECT_EQ(half.ok(), row.ok) << row.name;
    EXPECT_EQ(static_cast<bool>(half), row.ok) << row.name;
    if (row.ok) {
      EXPECT_EQ(half.value(), row.value) << row.name;
    }
    EXPECT_EQ(half.reason(), row.reason) << row.name;
    const pc::Result<void> even = Even(row.n);
    EXPECT_EQ(even.ok(), row.ok) << row.name;
    EXPECT_EQ(even.reason(), row.reason) << row.name;
  }
}

TEST(Result, AFailureWithNoWordsIsStillAFailure) {
  const pc::Result<void> failed = pc::Fail("");
  EXPECT_FALSE(failed.ok());
  const pc::Result<std::string> empty = std::string();
  EXPECT_TRUE(empty.ok()) << "an empty value is a value";
}

TEST(Result, AValueThatOnlyMovesIsTakenOut) {
  pc::Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> p = std::move(r).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 5);
}

}  // namespace
