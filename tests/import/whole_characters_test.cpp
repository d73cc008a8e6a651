// Every field that the import cuts at its width, or cuts for a field before
// storing, ends at a whole UTF-8 character: a character that the cut would
// split is left out, the field blank from there. `data` keeps the normalized
// lines as bytes, characters split at block edges included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "support/utf8_text.h"

namespace {

using qbtest::ImportRun;
using qbtest::TableFile;
using std::string;

const string kHan = "\xE4\xB8\xAD";     // 3 bytes
const string kHangul = "\xEA\xB0\x80";  // 3 bytes
const string kAcute = "\xC3\xA9";       // 2 bytes

string times(const string& s, size_t n) {
  string out;
  while (n--) out += s;
  return out;
}

TEST(WholeCharacters, EveryCutOfTheImportEndsAtAWholeCharacter) {
  const string a(79, 'a');
  const string abstract = times(kHan, 60);  // spans block edges, one of them inside a character
  const string exportText = qbtest::exportLines({
      "FN Clarivate Analytics Web of Science",
      "VR 1.0",
      "PT J",
      "AU " + a + kAcute,
      "AF " + a + kAcute,
      "TI " + string(252, 'T') + kHan + " and more",
      "SO " + string(152, 'S') + kHan,
      "J9 " + string(38, 'J') + kHangul,
      "PG 1" + kHan,
      "UT " + string(29, 'U') + kAcute,
      "DI " + string(88, 'D') + kHan,
      "GA " + string(9, 'G') + kAcute,
      "RP " + string(253, 'R') + kAcute,
      "DE " + string(78, 'e') + kHan + "; Beta",
      "ID " + string(253, 'i') + kHan + "; x",
      "WC Acoustics; " + string(58, 'W') + kHan,
      "EM " + string(79, 'm') + kAcute,
      "C1 Univ, " + string(246, 'c') + kHan,
      "   Univ, " + string(78, 'n') + kHan + "x",
      "CR Doe J, 2001, J EXAMPLE, " + string(64, 'x') + kHan + "yz",
      "AB " + abstract,
      "ER",
      "PT J",
      "AU " + string(70, 'b'),
      "PY 2012",
      "J9 A" + kHan,
      "ER",
      "EF",
  });
  ImportRun run;
  run.run(exportText);
  ASSERT_TRUE(run.errors.empty());

  struct Want {
    const char* table;
    size_t row;
    const char* field;
    string text;
  };
  const std::vector<Want> wants = {
      {"core", 0, "TI", string(252, 'T')},          // a title of 252 bytes, then a 3-byte character
      {"core", 0, "SO", string(152, 'S')},
      {"core", 0, "J9", string(38, 'J')},
      {"core", 0, "PG", "1"},
      {"core", 0, "UT", string(29, 'U')},
      {"core", 0, "DOI", string(88, 'D')},
      {"core", 0, "GA", string(9, 'G')},
      {"core", 0, "RP", string(253, 'R')},
      {"core", 0, "DE", string(78, 'e') + kHan + "; Beta"},
      {"core", 0, "ID", string(253, 'i')},         // a first piece longer than the list field
      {"core", 0, "AB", abstract},                 // a memo: whole
      {"core", 1, "CR", string(70, 'b') + ", 2012, A"},  // the citation key
      {"au", 0, "AU", a},
      {"af", 0, "AU", a},
      {"em", 0, "AU", string(79, 'm')},
      {"de", 0, "AU", string(78, 'e')},
      {"id", 0, "AU", string(80, 'i')},
      {"wc", 1, "WC", string(58, 'W')},
      {"cs", 0, "CS", "Univ, " + string(246, 'c')},
      {"cs", 1, "CS", "Univ, " + string(78, 'n') + kHan + "x"},
      {"cs", 1, "COUNTRY", string(78, 'n')},
      {"rp", 0, "CS", string(253, 'R')},
      {"cr", 0, "CR", "Doe J, 2001, J EXAMPLE, " + string(64, 'x')},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(string(w.table) + " row " + std::to_string(w.row + 1) + " " + w.field);
    TableFile t = run.table(w.table);
    ASSERT_LT(w.row, t.rows());
    EXPECT_EQ(t.text(w.row, w.field), w.text);
  }

  // Every character field of these tables holds whole characters.
  for (const char* table : {"core", "au", "af", "em", "cs", "rp", "csau", "cr", "de", "id", "wc", "wc10"}) {
    TableFile t = run.table(table);
    for (size_t r = 0; r < t.rows(); ++r) {
      for (const TableFile::Field& f : t.fields) {
        if (f.type == 'C') {
          EXPECT_TRUE(qbtest::isUtf8(t.raw(r, f.name))) << table << " row " << r + 1 << " " << f.name;
        }
      }
    }
  }

  // data: the normalized lines byte for byte, a character that a block edge
  // split among them.
  std::vector<string> lines;
  const string data2 = run.dir.read("data2.txt");
  for (size_t at = 0, e; at < data2.size(); at = e + 2) {
    e = data2.find("\r\n", at);
    if (e == string::npos) e = data2.size();
    lines.push_back(data2.substr(at, e - at));
  }
  TableFile data = run.table("data");
  ASSERT_EQ(data.rows(), lines.size());
  bool split = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    string rest = lines[i].size() > 3 ? lines[i].substr(3) : "";
    rest.resize(210, ' ');
    EXPECT_EQ(data.raw(i, "DATA"), rest) << "row " << i + 1;
    split = split || !qbtest::isUtf8(data.raw(i, "DATA"));
  }
  EXPECT_TRUE(split) << "no line broken inside a character: the fixture misses its aim";
}

}  // namespace
