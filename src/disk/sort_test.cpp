// SortStrings: the order, both directions, runs inside a list, and the
// exchange of handles instead of characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "disk/queries.h"

namespace {

// The reference order: the first differing byte decides as an unsigned
// value, else the shorter string comes first.
bool ReferenceBefore(const Text& a, const Text& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    const auto x = static_cast<unsigned char>(a[k]);
    const auto y = static_cast<unsigned char>(b[k]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::vector<Text> RandomNames(std::mt19937& random, size_t count) {
  // A small alphabet gives many shared prefixes and duplicates.
  static const Text alphabet = "AB. a\x7F\x80\xE9Z1";
  std::uniform_int_distribution<size_t> length(0, 6);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::vector<Text> names(count);
  for (Text& name : names) {
    const size_t n = length(random);
    for (size_t k = 0; k < n; ++k) name.push_back(alphabet[pick(random)]);
  }
  return names;
}

void Sort(std::vector<Text>& list, int16_t first, int16_t number, int16_t descending) {
  SortStrings(list, first, number, descending);
}

TEST(SortStrings, MatchesTheReferenceOrderOnRandomSets) {
  std::mt19937 random(20240611);
  for (size_t size : {1u, 2u, 3u, 5u, 8u, 17u, 64u, 255u, 1000u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("size " + std::to_string(size) + " round " + std::to_string(round));
      const std::vector<Text> names = RandomNames(random, size);
      std::vector<Text> ascending = names;
      std::vector<Text> expected = names;
      std::sort(expected.begin(), expected.end(), ReferenceBefore);
      Sort(ascending, 0, static_cast<int16_t>(size), 0);
      ASSERT_EQ(ascending, expected);

      std::vector<Text> descending = names;
      Sort(descending, 0, static_cast<int16_t>(size), 1);
      std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(descending, expected);
    }
  }
}

TEST(SortStrings, SortedAndReversedInputs) {
  std::vector<Text> names;
  for (int k = 0; k < 500; ++k) names.push_back("F" + std::to_string(100000 + k));
  std::vector<Text> expected = names;
  std::vector<Text> reversed(names.rbegin(), names.rend());
  std::vector<Text> same(300, "SAME");

  Sort(names, 0, 500, 0);
  EXPECT_EQ(names, expected);
  Sort(reversed, 0, 500, 0);
  EXPECT_EQ(reversed, expected);
  Sort(same, 0, 300, -1);
  EXPECT_EQ(same, std::vector<Text>(300, "SAME"));
}

TEST(SortStrings, NameOrderExamples) {
  std::vector<Text> list = {
      "ab.dat      ", "AB.TXT      ", "AB          ",
      "A1.DAT      ", "AB.DAT      ", "Z.DAT       ",
  };
  Sort(list, 0, 6, 0);
  const std::vector<Text> expected = {
      "A1.DAT      ", "AB          ", "AB.DAT      ",
      "AB.TXT      ", "Z.DAT       ", "ab.dat      ",
  };
  EXPECT_EQ(list, expected);
  // Equal up to the shorter length: the shorter string first.
  std::vector<Text> prefixes = {"ABC", "AB", "ABCD", "A"};
  Sort(prefixes, 0, 4, 0);
  EXPECT_EQ(prefixes, (std::vector<Text>{"A", "AB", "ABC", "ABCD"}));
  Sort(prefixes, 0, 4, 7);
  EXPECT_EQ(prefixes, (std::vector<Text>{"ABCD", "ABC", "AB", "A"}));
}

TEST(SortStrings, RunsThatChangeNothing) {
  const std::vector<Text> original = {"*.DAT", "C", "B", "A"};
  struct Row {
    const char* name;
    int16_t first;
    int16_t number;
  };
  const Row rows[] = {
      {"no strings", 1, 0},         {"negative number", 1, -5}, {"one string", 1, 1},
      {"first past the end", 4, 3}, {"negative first", -1, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Text> list = original;
    Sort(list, row.first, row.number, 0);
    EXPECT_EQ(list, original);
  }
}

TEST(SortStrings, SortsOnlyTheRun) {
  std::vector<Text> list = {"*.DAT", "C", "A", "B", "0"};
  Sort(list, 1, 3, 0);
  EXPECT_EQ(list, (std::vector<Text>{"*.DAT", "A", "B", "C", "0"}));
  // A run reaching past the end is cut there.
  std::vector<Text> cut = {"*.DAT", "C", "A", "B"};
  Sort(cut, 1, 30000, 0);
  EXPECT_EQ(cut, (std::vector<Text>{"*.DAT", "A", "B", "C"}));
}

TEST(SortStrings, ExchangesHandlesWithoutCopyingCharacters) {
  // Strings too long to be held inside the handle: their characters live
  // elsewhere and must move with their handles, never be copied.
  std::vector<Text> list;
  for (int k = 9; k >= 0; --k) list.push_back(Text(40, static_cast<char>('A' + k)));
  std::vector<const char*> storage;
  for (const Text& s : list) storage.push_back(s.data());
  Sort(list, 0, 10, 0);
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(list[k], Text(40, static_cast<char>('A' + k)));
    EXPECT_EQ(list[k].data(), storage[9 - k]);
  }
}

}  // namespace
