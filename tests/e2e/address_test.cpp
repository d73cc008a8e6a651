// The addresses as the real program leaves them after a whole run, on real
// exports and generated ones: cs, csau and rp against a reading of the
// export's own lines (where no line is broken at a block edge), and the
// three tables read back by the outside readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/export_reading.h"
#include "support/table_file.h"
#include "support/test_support.h"

namespace {

using namespace qbtest;
using std::string;

string ltrim(const string& s) {
  size_t b = s.find_first_not_of(" \t\n\r");
  return b == string::npos ? "" : s.substr(b);
}

bool endsWithDot(const string& s) { return !s.empty() && s.back() == '.'; }

bool hasText(const string& s) { return !s.empty() && static_cast<unsigned char>(s[0]) > 0x20; }

// The country of an address as stored (cut to 254), and the address
// without a final ".".
struct Place {
  string cs, country;
};
// Takes the country only for C1 addresses, or for RP parts that carry "(reprint" or
// "(corresponding author)": the text after the last comma (the whole text if there is none), cut
// to 80 characters, without a final ".". For example, "Univ X, Boston, MA 02115 USA." gives the
// country "MA 02115 USA", which then becomes "USA".
Place placeOf(const string& stored, bool reprint) {
  Place p{stored, ""};
  bool named = !reprint || stored.find("(reprint") != string::npos ||
               stored.find("(corresponding author)") != string::npos;
  if (named) {
    size_t comma = stored.rfind(',');
    p.country = rtrim((comma == string::npos ? stored : ltrim(stored.substr(comma + 1))).substr(0, 80));
    if (endsWithDot(p.country)) p.country.pop_back();
    p.country = rtrim(p.country);
  }
  // The final "." is dropped from the cs text of C1 addresses only; for RP parts, store has
  // already dropped one before this call.
  if (!reprint && endsWithDot(p.cs)) p.cs.pop_back();
  string padded = p.country;
  // Padding to 80 keeps padded[2] and substr(3, 5) in range for short countries. A third character
  // that is blank, followed by a number, also counts as USA: in "MA 02115", padded[2] is ' ' and
  // valOf("02115") is 2115.
  padded.resize(80, ' ');
  if (p.country.find("USA") != string::npos || (padded[2] == ' ' && valOf(padded.substr(3, 5)) > 0)) p.country = "USA";
  return p;
}

// One expected row as "NR|CSNR|CS|COUNTRY", for example "n1|2|Univ X, Boston|USA".
string row(const string& nr, long long n, const string& cs, const string& country) {
  return nr + "|" + std::to_string(n) + "|" + cs + "|" + country;
}

struct Expected {
  std::vector<string> cs, rp, csau;
};

// What the export says, record by record.
Expected expectedOf(const string& exportBytes) {
  // Rows are kept in record order and, within a record, in line order.
  Expected e;
  auto records = recordsOf(exportLinesOf(exportBytes));
  for (size_t k = 0; k < records.size(); ++k) {
    // Records are named "n1", "n2", and so on, counted from 1.
    const string nr = "n" + std::to_string(k + 1);
    const std::vector<string>& rec = records[k];
    // The record's AF lines: positions by name (as af keeps it: 80
    // characters, trimmed).
    std::vector<string> af;
    for (size_t i = 0; i < rec.size(); ++i) {
      if (tagOf(rec[i]) != "AF ") continue;
      // Each AF line clears the list, so only the record's last AF field gives the positions; a
      // name's position is its index plus 1.
      af.clear();
      af.push_back(rtrim(rtrim(textOf(rec[i])).substr(0, 80)));
      for (size_t j = i + 1; j < rec.size() && tagOf(rec[j]) == "   "; ++j)
        af.push_back(rtrim(rtrim(textOf(rec[j])).substr(0, 80)));
    }
    for (size_t i = 0; i < rec.size(); ++i) {
      const string tag = tagOf(rec[i]);
      if (tag == "C1 ") {
        long long n = 0;
        // Each C1 line and each continuation line is its own address. n counts every one of these
        // lines, including those skipped below for having no text, so CSNR numbers can have gaps.
        for (size_t j = i; j < rec.size() && (j == i || tagOf(rec[j]) == "   "); ++j) {
          ++n;
          string text = rtrim(textOf(rec[j]));
          if (text.find('[') != string::npos) {
            size_t close = text.find(']');
            // The list is taken from index 1, just after the opening bracket, and gets a ";"
            // appended so the loop also takes the last name. Without "]" the list is empty and the
            // text stays whole. For "[Smith, J; Doe, A] Univ X", the names are "Smith, J" and
            // "Doe, A".
            string list = close == string::npos ? "" : text.substr(1, close - 1) + ";";
            for (size_t semi; (semi = list.find(';')) != string::npos; list.erase(0, semi + 1)) {
              string name = rtrim(ltrim(list.substr(0, semi)));
              // A name that matches several AF positions gives one link row for each of them.
              for (size_t a = 0; a < af.size(); ++a)
                if (af[a] == name) e.csau.push_back(nr + "|" + std::to_string(n) + "|" + std::to_string(a + 1));
            }
            if (close != string::npos) text = ltrim(rtrim(text.substr(close + 1)));
          }
          // The address is cut to 254 characters, as stored; a line whose address is empty or
          // starts with a control byte gives no cs row.
          string stored = rtrim(ltrim(text).substr(0, 254));
          if (!hasText(stored)) continue;
          Place p = placeOf(stored, false);
          e.cs.push_back(row(nr, n, p.cs, p.country));
        }
      } else if (tag == "RP ") {
        string text = rtrim(textOf(rec[i]));
        // RP continuation lines are any lines that start with two blanks. Each is joined to the
        // text with one space.
        for (size_t j = i + 1; j < rec.size() && rec[j].compare(0, 2, "  ") == 0; ++j)
          text += " " + rtrim(textOf(rec[j]));
        long long n = 1;
        auto store = [&](string part) {
          part = rtrim(part);
          if (endsWithDot(part)) part.pop_back();
          string stored = rtrim(part.substr(0, 254));
          if (!hasText(stored)) return;
          Place p = placeOf(stored, true);
          e.rp.push_back(row(nr, n, p.cs, p.country));
        };
        // Parts are split at ";", and the character after it (a blank) is skipped. n counts every
        // part, including empty ones: "A, X; B, Y." gives "A, X" as 1 and "B, Y" as 2.
        for (size_t semi; (semi = text.find(';')) != string::npos; ++n) {
          store(text.substr(0, semi));
          // When the ";" is the last character, nothing follows it, so the rest is empty.
          text = semi + 2 <= text.size() ? text.substr(semi + 2) : "";
        }
        store(text);
      }
    }
  }
  return e;
}

// Every stored row must be live. With links set, a row gives "NR|CSNR|AFNR", as for csau;
// otherwise it gives the same form as row().
std::vector<string> rowsOf(const TableFile& t, bool links) {
  std::vector<string> out;
  for (size_t i = 0; i < t.rows(); ++i) {
    EXPECT_FALSE(t.deleted(i));
    if (links)
      out.push_back(t.text(i, "NR") + "|" + std::to_string(t.number(i, "CSNR")) + "|" +
                    std::to_string(t.number(i, "AFNR")));
    else
      out.push_back(row(t.text(i, "NR"), t.number(i, "CSNR"), t.text(i, "CS"), t.text(i, "COUNTRY")));
  }
  return out;
}

void checkAddresses(const string& exportBytes, size_t minLinks) {
  Scratch dir;
  runOnExport(dir, exportBytes);
  // An ASSERT failure inside runOnExport only returns from that helper, so this check stops the
  // comparison of tables the run did not write.
  if (::testing::Test::HasFatalFailure()) return;
  Expected want = expectedOf(exportBytes);
  // The export must give some cs and rp rows and at least minLinks author links, so that the
  // comparisons below are not made on empty lists.
  ASSERT_FALSE(want.cs.empty());
  ASSERT_FALSE(want.rp.empty());
  EXPECT_GE(want.csau.size(), minLinks);
  EXPECT_EQ(rowsOf(TableFile::load(dir.file("cs")), false), want.cs);
  EXPECT_EQ(rowsOf(TableFile::load(dir.file("rp")), false), want.rp);
  EXPECT_EQ(rowsOf(TableFile::load(dir.file("csau")), true), want.csau);
  expectOutsideReadersAgree(dir, {"cs", "rp", "csau"});
}

TEST(AddressesEndToEnd, RealExports) {
  struct Case {
    const char* file;
    size_t links;
  };
  for (const Case& c : {Case{"export-8-current.txt", 20}, Case{"export-50.txt", 100}, Case{"export-500.txt", 1000}}) {
    SCOPED_TRACE(c.file);
    QB_NEED_REAL_EXPORT(kWos + c.file);
    checkAddresses(qbtest::readFile(kWos + c.file), c.links);
  }
}

TEST(AddressesEndToEnd, GeneratedExports) {
  // The generated exports vary in line ends, byte-order mark and first authors; each variant must
  // give the same tables as its own lines.
  for (const char* options : {"", " --crlf", " --bom", " --crlf --bom", " --same-first-author"}) {
    SCOPED_TRACE(options);
    string exportBytes = generatedExport(string("--records 120 --seed 11") + options);
    // An empty export means generatedExport found no python3.
    if (exportBytes.empty()) GTEST_SKIP() << "python3 missing";
    // Long author lists make address lines that the normalization breaks.
    size_t longLines = 0;
    for (const string& l : exportLinesOf(exportBytes))
      longLines += (tagOf(l) == "C1 " || tagOf(l) == "   ") && l.size() > 100;
    EXPECT_GE(longLines, 10u);
    checkAddresses(exportBytes, 400);
  }
}

}  // namespace
