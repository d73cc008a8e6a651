// cr.dbf byte for byte: the example's export and the real exports give the
// table they have always given (but for the date of the last change, header
// bytes 1 to 3). The digests were taken from the tables of the program as
// it was when each reference was cut twice (at 90 bytes, then by the
// field); the cut is made once now, with the same bytes. Since a source
// reads as a number only when it is one as a whole, seven JOURNALCR values
// of export-50.txt are the sources their references name (no longer
// "PATENT" or the source less its last four characters); since its last
// four digits go only as a word of their own, 15 more there ("ARXIV1412"
// is "ARXIV14126565" again, "GT20139" "GT201395010") and one of
// export-8-current.txt ("Real Decreto 217/2022") are whole. No other byte
// of any of the tables changed. Any change in how a reference is cut or
// stored shows here, whatever the row checks of references_test.cpp make
// of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e/export_reading.h"

namespace {

using namespace qbtest;
using std::string;

// FNV-1a, 64 bits, over the table with its date bytes zeroed.
uint64_t digestOf(string table) {
  for (size_t i = 1; i <= 3 && i < table.size(); ++i) table[i] = 0;
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : table) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

TEST(ReferenceTableBytes, TheExampleAndTheRealExportsGiveTheTableAsBefore) {
  struct Case {
    string exportFile;
    bool real;
    size_t size;
    uint64_t digest;
  };
  const Case cases[] = {
      {string(QB_SOURCE_DIR) + "/examples/data.txt", false, 5491691, 0x8b1f24b2e27938a4ull},
      {kWos + "export-8-current.txt", true, 172091, 0xa466c7ec6168d5d6ull},
      {kWos + "export-50.txt", true, 2291065, 0xe68d147a7738ab48ull},
      {kWos + "export-500.txt", true, 7736153, 0xe1467bb3e7526236ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportFile);
    if (c.real) QB_NEED_REAL_EXPORT(c.exportFile);
    Scratch dir;
    runOnExport(dir, readFile(c.exportFile));
    if (::testing::Test::HasFatalFailure()) return;
    const string cr = dir.read("cr.dbf");
    EXPECT_EQ(cr.size(), c.size);
    EXPECT_EQ(digestOf(cr), c.digest) << std::hex << "digest 0x" << digestOf(cr);
  }
}

}  // namespace
