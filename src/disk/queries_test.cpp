// File queries and the file list on floppy images made with mtools.
#include <string>
#include <vector>

#include "disk/rdfile.h"
#include "support/disk_service_fixture.h"

namespace {

using disktest::ListName;
using disktest::ServiceTest;
namespace fs = std::filesystem;

class ImageQueries : public ServiceTest {
 protected:
  // An image with the files (name, size) in this directory order.
  fs::path ImageWith(const std::vector<std::pair<std::string, size_t>>& files,
                     const std::string& name = "disk.img") {
    const fs::path image = MakeImage(name);
    for (const auto& [file, size] : files) PutOnImage(image, file, size);
    return image;
  }
};

TEST_F(ImageQueries, HiddenAndSystemFilesCountSystemDirectoriesDoNot) {
  const fs::path image = MakeImage("disk.img");
  Mtools("mlabel", image, "::SETDISK");
  for (const char* name : {"NORMAL.DAT", "HIDDEN.DAT", "SYSTEM.DAT", "RDONLY.DAT"}) {
    PutOnImage(image, name);
  }
  for (const char* dir : {"PLAIN", "HIDDIR", "SYSDIR", "PLAIN/INNER"}) Mtools("mmd", image, dir);
  PutOnImage(image, "PLAIN/F.TXT", 3);
  Mtools("mattrib", image, "+h ::HIDDEN.DAT");
  Mtools("mattrib", image, "+s ::SYSTEM.DAT");
  Mtools("mattrib", image, "+r ::RDONLY.DAT");
  Mtools("mattrib", image, "+h ::HIDDIR");
  Mtools("mattrib", image, "+s ::SYSDIR");
  MountFloppy('A', image);

  struct Row {
    const char* pattern;
    int16_t files;
    int16_t directories;
  };
  const Row rows[] = {
      {"A:\\*.*", 4, 2},  // HIDDIR and PLAIN; not SYSDIR, not the label
      {"A:\\*.DAT", 4, 0},       {"A:\\PLAIN\\*.*", 1, 1},  // INNER; not "." and ".."
      {"A:\\HIDDIR\\*.*", 0, 0}, {"a:\\plain\\inner\\*.*", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(CountFiles(row.pattern), row.files);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_EQ(CountDirectories(row.pattern), row.directories);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_EQ(FileExists(row.pattern), row.files > 0 ? -1 : 0);
  }

  int16_t count = 0;
  std::vector<Text> names;
  LoadFileList("A:\\*.*", count, names);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(names, (std::vector<Text>{"A:\\*.*", ListName("HIDDEN.DAT"), ListName("NORMAL.DAT"),
                                      ListName("RDONLY.DAT"), ListName("SYSTEM.DAT")}));
}

TEST_F(ImageQueries, MissingPathsAndDirectories) {
  MountFloppy('A', ImageWith({{"A.DAT", 1}}));
  struct Row {
    const char* pattern;
    int16_t exists;
    uint16_t existsCode;
    int32_t size;
    uint16_t sizeCode;
  };
  const Row rows[] = {
      {"A:\\B.DAT", 0, 53, -1, 53},  // DOS answers 18: no more files
      {"A:\\NOWHERE\\*.*", 0, 76, -1, 76},
      {"A:\\A.DAT\\*.*", 0, 76, -1, 76},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(FileExists(row.pattern), row.exists);
    EXPECT_EQ(DiskErrorCode, row.existsCode);
    EXPECT_EQ(FileSize(row.pattern), row.size);
    EXPECT_EQ(DiskErrorCode, row.sizeCode);
    EXPECT_EQ(CountFiles(row.pattern), 0);
  }
}

TEST_F(ImageQueries, FileSizes) {
  MountFloppy('A', ImageWith({{"B.DAT", 10}, {"A.DAT", 20}, {"README", 1234}, {"EMPTY.DAT", 0}}));
  struct Row {
    Text pattern;
    int32_t size;
  };
  const Row rows[] = {
      {"A:\\README", 1234}, {"A:\\" + ListName("README"), 1234},
      {"a:\\readme", 1234}, {"A:\\" + ListName("A.DAT"), 20},
      {"A:\\*.DAT", 10},  // the first match in directory order
      {"A:\\EMPTY.DAT", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("[" + row.pattern + "]");
    EXPECT_EQ(FileSize(row.pattern), row.size);
    EXPECT_EQ(DiskErrorCode, 0);
  }
}

TEST_F(ImageQueries, ReadFileNamesFillsElementsThatHoldTwelveCharacters) {
  MountFloppy('A', ImageWith({{"ABCDEFGH.TXT", 1}, {"README", 1}, {"X.DAT", 1}, {"Y.DAT", 1}}));
  std::vector<Text> names = {"A:\\*.*", ListName(""), ListName(""), Text(11, ' '), ListName("")};
  ReadFileNames(names);
  EXPECT_EQ(DiskErrorCode, 83);
  EXPECT_EQ(names, (std::vector<Text>{"A:\\*.*", "ABCDEFGH.TXT", ListName("README"), Text(11, ' '),
                                      ListName("")}));

  // A longer element keeps its length and its characters past the twelfth.
  std::vector<Text> longer = {"A:\\*.*", Text(15, '#'), Text(12, '#'), Text(12, '#'),
                              Text(13, '#')};
  ReadFileNames(longer);
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(longer, (std::vector<Text>{"A:\\*.*", "ABCDEFGH.TXT###", ListName("README"),
                                       ListName("X.DAT"), ListName("Y.DAT") + "#"}));
}

TEST_F(ImageQueries, ReadFileNamesOnAFailedSearchChangesNothing) {
  MountFloppy('A', ImageWith({{"A.DAT", 1}}));
  for (const char* pattern : {"A:\\*.TXT", "A:\\NOWHERE\\*.*"}) {
    SCOPED_TRACE(pattern);
    std::vector<Text> names = {pattern, Text(12, '#')};
    ReadFileNames(names);
    EXPECT_NE(DiskErrorCode, 0) << "every failure of the first search is mapped";
    EXPECT_EQ(names[1], Text(12, '#'));
  }
}

TEST_F(ImageQueries, FileListExamples) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, size_t>> files;
    Text pattern;
    std::vector<Text> expected;  // names after element 0; empty: nothing matches
  };
  const Row rows[] = {
      {"three files",
       {{"B.DAT", 1}, {"A.DAT", 2}, {"C.DAT", 3}},
       "A:\\*.DAT",
       {ListName("A.DAT"), ListName("B.DAT"), ListName("C.DAT")}},
      {"digit before letter",
       {{"AB.DAT", 1}, {"A1.DAT", 1}},
       "A:\\A*.DAT",
       {ListName("A1.DAT"), ListName("AB.DAT")}},
      {"no extension first",
       {{"AB.DAT", 1}, {"AB", 1}, {"AC", 1}},
       "A:\\AB*.*",
       {ListName("AB"), ListName("AB.DAT")}},
      {"twelve characters",
       {{"ABCDEFGH.TXT", 1}, {"A.TXT", 1}},
       "A:\\*.TXT",
       {ListName("A.TXT"), "ABCDEFGH.TXT"}},
      {"one file", {{"ONLY.DAT", 5}}, "A:\\ONLY.DAT", {ListName("ONLY.DAT")}},
      {"nothing matches", {{"A.DAT", 1}}, "A:\\*.TXT", {}},
      {"empty disk", {}, "A:\\*.*", {}},
  };
  int disk = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartMachine(6);
    MountFloppy('A', ImageWith(row.files, "list" + std::to_string(disk++) + ".img"));
    std::vector<Text> names = {"left", "as", "it", "was"};
    const std::vector<Text> before = names;
    int16_t count = -3;
    LoadFileList(row.pattern, count, names);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_EQ(count, static_cast<int16_t>(row.expected.size()));
    if (row.expected.empty()) {
      EXPECT_EQ(names, before);
    } else {
      std::vector<Text> expected = {row.pattern};
      expected.insert(expected.end(), row.expected.begin(), row.expected.end());
      EXPECT_EQ(names, expected);
    }
  }
}

TEST_F(ImageQueries, FileListOfManyFilesIsSorted) {
  // 200 files in a scrambled directory order.
  const fs::path image = MakeImage("disk.img");
  std::vector<std::string> created;
  for (int k = 0; k < 200; ++k) created.push_back("F" + std::to_string((k * 73) % 200 + 1000));
  std::string sources;
  for (const std::string& name : created) {
    std::ofstream(root_ / name) << name;
    sources += " " + fattest::Quote(root_ / name);
  }
  ASSERT_EQ(fattest::Shell("mcopy -i " + fattest::Quote(image) + sources + " ::").status, 0);
  MountFloppy('A', image);

  int16_t count = 0;
  std::vector<Text> names;
  LoadFileList("A:\\F*", count, names);
  ASSERT_EQ(count, 200);
  ASSERT_EQ(names.size(), 201u);
  for (int k = 1; k <= 200; ++k) EXPECT_EQ(names[k], ListName("F" + std::to_string(999 + k)));
}

}  // namespace
