// The extension test behind every default extension (tables, indexes, text
// imports, alternate and print files).
#include <gtest/gtest.h>

#include "platform/file_names.h"

using qb::plat::hasExtension;

TEST(FileNames, ExtensionOfTheLastComponentOnly) {
  struct Case {
    const char* name;
    bool extension;
  } cases[] = {
      {"data", false},       {"data.txt", true},    {"data.", true},        {".hidden", true},
      {"", false},           {"dir.d/data", false}, {"dir.d\\data", false}, {"dir/data.dbf", true},
      {"dir\\data.ntx", true}, {"dir.d/", false},   {"c:name", false},      {"c:name.dbf", true},
      {"a.b:name", false},   {"c:\\x.y\\name", false}, {"c:\\x\\name.exe", true},
  };
  for (const Case& c : cases) EXPECT_EQ(hasExtension(c.name), c.extension) << c.name;
}
