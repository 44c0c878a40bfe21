#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace {

using namespace pc;

// The code page byte of one UTF-8 character.
uint8_t Byte(const char* utf8) {
  return static_cast<uint8_t>(cp437::FromUtf8(utf8)->at(0));
}

// "README  TXT" as written.
Name83 Stored(const char* text) {
  Name83 n;
  n.fill(' ');
  for (size_t i = 0; i < n.size() && text[i] != '\0'; ++i) n[i] = text[i];
  return n;
}

// Calls f with each name of a "|"-separated list.
template <typename F>
void ForEach(const char* list, F f) {
  for (std::string_view rest = list; !rest.empty();) {
    const size_t bar = rest.find('|');
    f(std::string(rest.substr(0, bar)));
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
}

TEST(DosNames, CaseGoesByTheCodePagesPairsOnly) {
  const std::pair<const char*, const char*> pairs[] = {{"ä", "Ä"}, {"é", "É"}, {"ü", "Ü"},
                                                       {"ö", "Ö"}, {"å", "Å"}, {"æ", "Æ"},
                                                       {"ç", "Ç"}, {"ñ", "Ñ"}, {"q", "Q"}};
  for (const auto& [lower, upper] : pairs) {
    const uint8_t l = Byte(lower), u = Byte(upper);
    EXPECT_EQ(dosname::Upper(l), u) << lower;
    EXPECT_EQ(dosname::Lower(u), l) << upper;
    EXPECT_TRUE(dosname::IsLower(l) && dosname::IsUpper(u)) << lower;
  }
  for (const char* alone : {"â", "ß", "ÿ", "σ", "1", "_"}) {
    const uint8_t c = Byte(alone);
    EXPECT_EQ(dosname::Upper(c), c) << alone;
    EXPECT_EQ(dosname::Lower(c), c) << alone;
  }
  EXPECT_EQ(dosname::UpperAscii('e'), 'E');
  EXPECT_EQ(dosname::UpperAscii('\x82'), '\x82') << "ASCII only";
  EXPECT_EQ(dosname::FoldedUtf8("ärger.Dat"), "ÄRGER.DAT");
  EXPECT_EQ(dosname::FoldedUtf8("âme€\xE9"), "âME€\xE9") << "other characters and bytes stay";
}

TEST(DosNames, OneNameInEitherCase) {
  struct Row {
    const char* name;
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"ASCII letters", "a       DAT", "A       DAT", true},
      {"code page pair", "\x82       DAT", "\x90       DAT", true},
      {"a letter without a pair", "\x83       DAT", "A       DAT", false},
      {"bit 5 of no letter", "@       DAT", "`       DAT", false},
      {"another letter", "B       DAT", "A       DAT", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dosname::SameName(Stored(row.a), Stored(row.b)), row.same) << row.name;
  }
}

TEST(DosNames, ParseAndFormat) {
  struct Row {
    const char* text;
    const char* stored;  // nullptr: not a valid 8.3 name
    const char* formatted;
    uint8_t flags;
  };
  constexpr uint8_t kBoth = caseflag::kLowerBase | caseflag::kLowerExt;
  const Row rows[] = {
      {"README.TXT", "README  TXT", "README.TXT", 0},
      {"readme.txt", "README  TXT", "README.TXT", kBoth},
      {"ReadMe.txt", "README  TXT", "README.TXT", caseflag::kLowerExt},
      {"ABCDEFGH.XYZ", "ABCDEFGHXYZ", "ABCDEFGH.XYZ", 0},
      {"NOEXT", "NOEXT      ", "NOEXT", 0},
      {"LIKE-WOW.MAN", "LIKE-WOWMAN", "LIKE-WOW.MAN", 0},
      {"caf\x82.txt", "CAF\x90    TXT", "CAF\x90.TXT", kBoth},
      {"\x83me", "\x83ME        ", "\x83ME", caseflag::kLowerBase},
      {"ABCDEFGHI.TXT", nullptr, nullptr, 0},
      {"A.TOOL", nullptr, nullptr, 0},
      {".TXT", nullptr, nullptr, 0},
      {".profile", nullptr, nullptr, 0},
      {"A.", nullptr, nullptr, 0},
      {"A B.TXT", nullptr, nullptr, 0},
      {"AB .TXT", nullptr, nullptr, 0},
      {"A*.TXT", nullptr, nullptr, 0},
      {"A+B", nullptr, nullptr, 0},
      {"A.B.C", nullptr, nullptr, 0},
      {"A\x7F.TXT", nullptr, nullptr, 0},
      {"TAB\t", nullptr, nullptr, 0},
      {"", nullptr, nullptr, 0},
  };
  for (const auto& row : rows) {
    const auto name = dosname::ParseName(row.text);
    if (!row.stored) {
      EXPECT_FALSE(name.has_value()) << row.text;
      continue;
    }
    ASSERT_TRUE(name.has_value()) << row.text;
    EXPECT_EQ(std::string(name->name.data(), 11), row.stored) << row.text;
    EXPECT_EQ(name->caseFlags, row.flags) << row.text;
    EXPECT_EQ(dosname::ToText(name->name), row.formatted) << row.text;
    EXPECT_TRUE(dosname::IsValidName(name->name)) << row.text;
  }
  const Name83 readme = dosname::ParseName("README.TXT")->name;
  EXPECT_EQ(dosname::ToText(readme, caseflag::kLowerBase), "readme.TXT");
  EXPECT_EQ(dosname::ToText(readme, caseflag::kLowerExt), "README.txt");
  EXPECT_EQ(dosname::ToText(Stored("\x90T\x90     \x8E"), kBoth), "\x82t\x82.\x84");
  EXPECT_FALSE(dosname::IsValidName(Stored(" A      DAT"))) << "a leading blank";
  EXPECT_FALSE(dosname::IsValidName(Stored("A B     DAT"))) << "a blank inside";
}

// DOS's reading of a pattern, with the names it takes and leaves.
TEST(DosNames, PatternsMatchAsDosReadsThem) {
  struct Row {
    const char* pattern;
    const char* packed;  // the blank-padded form; nullptr: no pattern
    const char* takes;   // "|"-separated NAME.EXT names
    const char* leaves;
  } rows[] = {
      {"*.*", "???????????", "A.DAT|README|\x90T\x90.TXT", ""},
      {"*", "????????   ", "README|A", "A.DAT|README.TXT"},
      {"*.", "????????   ", "README", "A.DAT"},
      {"A*B.DAT", "A???????DAT", "A.DAT|AB.DAT|ANYTHING.DAT|a.dat", "B.DAT|A.TXT"},
      {"?.*", "?       ???", "A|A.DAT|Z.Z", "AB|AB.DAT"},
      {"????????.???", "???????????", "A|ABCDEFGH.XYZ", ""},
      {"*.D?T", "????????D?T", "A.DAT|A.DOT", "A.DT|A.DA|A.TXT"},
      {"README  ", "README     ", "README|readme", "README.TXT"},
      {"ABCDEFGHIJ.TXTX", "ABCDEFGHTXT", "ABCDEFGH.TXT", "ABCDEFGI.TXT"},
      {"\x82*.DAT", "\x90???????DAT", "\x82T\x82.DAT|\x90T\x90.DAT", "ET\x82.DAT|\x83.DAT"},
      {"A*.TX*", "A???????TX?", "AB.TXT|A.TX", "AB.DAT"},
      {".DAT", nullptr, "", ""},
      {"A.B.C", nullptr, "", ""},
      {"A+B", nullptr, "", ""},
      {"", nullptr, "", ""},
  };
  for (const Row& row : rows) {
    Name83 pattern;
    const bool packed = dosname::PackName(row.pattern, true, pattern);
    ASSERT_EQ(packed, row.packed != nullptr) << row.pattern;
    if (!packed) continue;
    EXPECT_EQ(std::string(pattern.data(), 11), row.packed) << row.pattern;
    ForEach(row.takes, [&](const std::string& name) {
      Name83 n;
      ASSERT_TRUE(dosname::PackName(name, false, n)) << name;
      EXPECT_TRUE(dosname::Matches(pattern, n)) << row.pattern << " takes " << name;
    });
    ForEach(row.leaves, [&](const std::string& name) {
      Name83 n;
      ASSERT_TRUE(dosname::PackName(name, false, n)) << name;
      EXPECT_FALSE(dosname::Matches(pattern, n)) << row.pattern << " leaves " << name;
    });
  }
  Name83 n;
  EXPECT_FALSE(dosname::PackName("A*", false, n)) << "no wildcards in a name";
}

// Host names that are no 8.3 name are matched as DOS would match them if
// they were one.
TEST(DosNames, HostNamesMatchAsTheirCutForm) {
  struct Row {
    const char* host;
    std::string form;  // the name matched, blank-padded ('\0' a character the code page lacks)
    const char* takenBy;
    const char* leftBy;
  } rows[] = {
      {"A.DAT", "A       DAT", "*.*|*.DAT|A*B.DAT|?.*", "*|*."},
      {"a.dat", "A       DAT", "*.DAT|a.*", "*.TXT"},
      {"longnamewithoutdot", "LONGNAME   ", "*.*|*|*.|LONG*|????????.???", "*.DAT|?.*"},
      {"Quarterly Report", "QUARTERL   ", "*.*|*|Q*", "*.DAT"},
      {"long name.dat", "LONG NAMDAT", "*.*|*.DAT|L*.D?T", "*|LONG.*"},
      {".hidden.dat", ".HIDDEN DAT", "*.*|*.DAT", "*|H*.*"},
      {"two.dots.txt", "TWO.DOTSTXT", "*.TXT|T*.*", "*"},
      {"name.text", "NAME    TEX", "*.TEX|*.T*", "*.TXT"},
      {"café résumé.doc", "CAF\x90 R\x90SDOC", "C*.DOC|CAF\x82*.DOC", "*.DAT|CAFE*.*"},
      {"€uro.dat", std::string("\0URO    DAT", 11), "*.DAT|?URO.DAT", "EURO.*"},
      {"bad\xFF", std::string("BAD\0       ", 11), "*|BAD?", "BAD"},
  };
  for (const Row& row : rows) {
    const Name83 form = dosname::HostMatchName(row.host);
    EXPECT_EQ(std::string(form.data(), 11), row.form) << row.host;
    ForEach(row.takenBy, [&](const std::string& p) {
      Name83 pattern;
      ASSERT_TRUE(dosname::PackName(p, true, pattern)) << p;
      EXPECT_TRUE(dosname::Matches(pattern, form)) << p << " takes " << row.host;
    });
    ForEach(row.leftBy, [&](const std::string& p) {
      Name83 pattern;
      ASSERT_TRUE(dosname::PackName(p, true, pattern)) << p;
      EXPECT_FALSE(dosname::Matches(pattern, form)) << p << " leaves " << row.host;
    });
  }
}

}  // namespace
