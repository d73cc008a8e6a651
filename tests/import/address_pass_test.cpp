// Pass 3: the addresses of each record into cs, the links of their bracketed
// author lists into csau (CSAU), the reprint addresses into rp, and the
// countries of both; lines broken at block edges read as exported; the fast
// look-up of the links against a plain walk over the whole index.
#include "import/address_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "console/calls.h"
#include "console/text.h"
#include "import/author_links.h"
#include "import/import_fixture.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace {

using qbtest::exportLines;
using qbtest::ImportRun;
using qbtest::TableFile;
using std::string;

// A first line of 99 characters and its LF fill the first block, so the next
// line starts the second block: a line of more than 100 characters there is
// broken after its 100th and 200th character.
const string kRecordLineFillingABlock = "PT J" + string(95, ' ');

// Cuts trailing blanks only; a string of blanks alone ends empty, since find_last_not_of gives
// npos and npos + 1 wraps to 0.
string rtrim(string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Rows of cs or rp: NR, CSNR, CS, COUNTRY.
using AddressRow = std::tuple<string, long long, string, string>;
// Rows of csau: NR, CSNR, AFNR.
using Link = std::tuple<string, long long, long long>;

// Reads a table's rows in file order as (NR, CSNR, CS, COUNTRY); any row still marked deleted
// fails the check, so a dropped address must not remain as a deleted row.
std::vector<AddressRow> addressRows(const ImportRun& run, const string& table) {
  TableFile t = run.table(table);
  std::vector<AddressRow> out;
  for (size_t i = 0; i < t.rows(); ++i) {
    EXPECT_FALSE(t.deleted(i)) << table << " row " << i;
    out.emplace_back(t.text(i, "NR"), t.number(i, "CSNR"), t.text(i, "CS"), t.text(i, "COUNTRY"));
  }
  return out;
}

// Reads csau's rows in file order, so the expected vectors fix the order in which links are
// written, not only their set.
std::vector<Link> links(const ImportRun& run) {
  TableFile t = run.table("csau");
  std::vector<Link> out;
  for (size_t i = 0; i < t.rows(); ++i) out.emplace_back(t.text(i, "NR"), t.number(i, "CSNR"), t.number(i, "AFNR"));
  return out;
}

// The streamed message, and with it errors[0], is only evaluated when the expectation fails, that
// is when errors holds at least one entry.
void runPass3(ImportRun& run, const string& exportBytes) {
  run.run(exportBytes, qb::ImportStage::Pass3);
  EXPECT_TRUE(run.errors.empty()) << run.errors.size() << " errors, the first: " << run.errors[0].description;
}

// Two C1 lines of one record, each beginning with a bracketed list of the record's AF names.
TEST(AddressPass, TwoAddressesWithTheirAuthors) {
  ImportRun run;
  runPass3(run, exportLines({"PT J", "AU Doe, J", "   Roe, R", "   Moe, A", "AF Doe, Jane", "   Roe, Rich",
                             "   Moe, Ann", "C1 [Doe, Jane; Roe, Rich] Univ A, Dept X, City, Land.",
                             "   [Moe, Ann] Univ Y, City, Land.", "ER"}));
  // Each line gives one cs row numbered by its place in the field; the final "." goes and the
  // country is the part after the last comma.
  EXPECT_EQ(addressRows(run, "cs"), (std::vector<AddressRow>{{"n1", 1, "Univ A, Dept X, City, Land", "Land"},
                                                             {"n1", 2, "Univ Y, City, Land", "Land"}}));
  // AFNR is the name's position among the record's AF lines: Doe 1 and Roe 2 link to address 1,
  // Moe 3 to address 2.
  EXPECT_EQ(links(run), (std::vector<Link>{{"n1", 1, 1}, {"n1", 1, 2}, {"n1", 2, 3}}));
  EXPECT_TRUE(run.dir.exists("au8.ntx"));
  EXPECT_TRUE(run.dir.exists("au9.ntx"));
  // rp.dbf is written although the record has no RP line.
  EXPECT_TRUE(run.dir.exists("rp.dbf"));
}

TEST(AddressPass, LinesWithoutAListAndListsWithoutAnAddress) {
  ImportRun run;
  runPass3(run, exportLines({"PT J", "AF Doe, Jane", "   Roe, Rich", "C1 [Doe, Jane] Univ A, Land.",
                             "   [Roe, Rich]", "   Univ C, Dept Z, Land.", "   [Roe, Rich Univ D, Land.", "ER",
                             "PT J", "C1 Univ E, City, Land.", "ER"}));
  // The list alone gives an empty address, dropped at the end with its
  // number; its link stays. A "[" without "]": the whole line is the
  // address, and the empty name it stands for links nothing.
  EXPECT_EQ(addressRows(run, "cs"), (std::vector<AddressRow>{{"n1", 1, "Univ A, Land", "Land"},
                                                             {"n1", 3, "Univ C, Dept Z, Land", "Land"},
                                                             {"n1", 4, "[Roe, Rich Univ D, Land", "Land"},
                                                             {"n2", 1, "Univ E, City, Land", "Land"}}));
  // Address 3 has no list and address 4's unclosed "[" stands for one empty name, so only the
  // first two lines link.
  EXPECT_EQ(links(run), (std::vector<Link>{{"n1", 1, 1}, {"n1", 2, 2}}));
}

TEST(AddressPass, HowTheListsNamesFindTheirAuthors) {
  struct Case {
    const char* what;
    std::vector<string> lines;
    std::vector<Link> want;
  };
  // The first cases find the names in af; when no af row even begins with a name, the look-up
  // falls back to a single row of au in capitals, which the later cases pin down.
  const std::vector<Case> cases = {
      {"a name on two AF lines of the record links both",
       {"PT J", "AF Doe, Jane", "   Roe, Rich", "   Doe, Jane", "C1 [Doe, Jane] U, Land.", "ER"},
       {{"n1", 1, 1}, {"n1", 1, 3}}},
      {"the record's own row among the name's rows of every record",
       {"PT J", "AF Doe, Jane", "ER", "PT J", "AF Roe, Rich", "   Doe, Jane", "C1 [Doe, Jane] U, Land.", "ER",
        "PT J", "AF Doe, Jane", "ER"},
       {{"n2", 1, 2}}},
      {"a name that af holds for another record only: no link, and au is not asked",
       {"PT J", "AF Doe, Jane", "ER", "PT J", "AU DOE, JA", "AF Roe, Rich", "C1 [Doe, Jane] U, Land.", "ER"},
       {}},
      {"a list name that only begins an af name: no link, and au is not asked",
       {"PT J", "AU DOE, J", "AF Doe, Jane", "C1 [Doe, J] U, Land.", "ER"},
       {}},
      {"trailing blanks of a list name do not matter",
       {"PT J", "AF Doe, Jane", "C1 [Doe, Jane ; Roe, Rich] U, Land.", "ER"},
       {{"n1", 1, 1}}},
      {"no af name begins with it: au's row in capitals, surname and two letters",
       {"PT J", "AU Smith, J", "   DOE, JA", "AF Smith, John", "C1 [Doe, Jane; Smith, John] U, Land.", "ER"},
       {{"n1", 1, 2}, {"n1", 1, 1}}},
      {"the au row must be stored in capitals",
       {"PT J", "AU Doe, JA", "AF Smith, John", "C1 [Doe, Jane] U, Land.", "ER"},
       {}},
      {"a name without \", \" is sought by its first three letters",
       {"PT J", "AU MOE", "AF Smith, John", "C1 [Moeller] U, Land.", "ER"},
       {{"n1", 1, 1}}},
      {"the one au row found must belong to the record",
       {"PT J", "AU DOE, JA", "ER", "PT J", "AU DOE, JA", "AF Smith, John", "C1 [Doe, Jane] U, Land.", "ER"},
       {}},
      {"a second address of the record",
       {"PT J", "AF Doe, Jane", "   Roe, Rich", "C1 Univ A, Land.", "   [Roe, Rich; Doe, Jane] Univ B, Land.", "ER"},
       {{"n1", 2, 2}, {"n1", 2, 1}}},
  };
  // Each case gets a fresh ImportRun, so the tables and indexes of one case never reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<string> lines = c.lines;
    string text;
    for (const string& l : lines) text += l + "\n";
    ImportRun run;
    runPass3(run, text);
    EXPECT_EQ(links(run), c.want);
  }
}

// An address of n characters: a list and words, ending with ", Land.".
string longAddress(size_t n, bool withList) {
  // The list, when asked for, holds the two names the test's AF lines number Doe 1 and Roe 2.
  string s = withList ? "[Doe, Jane; Roe, Rich] Univ Alpha" : "Univ Alpha";
  // Appends ", Dept i" every third step and " Wi" otherwise until the text has at least n - 7
  // characters, leaving room for ", Land.".
  for (int i = 0; s.size() + 7 < n; ++i) s += (i % 3 == 0 ? ", Dept " : " W") + std::to_string(i);
  // For n = 150 this cuts to 143 characters, and the 7 of ", Land." bring it back to exactly 150.
  s.resize(n - 7);
  // The cut may end on a blank or a comma; an "x" there keeps a word right before the appended ",
  // Land.".
  if (s.back() == ' ' || s.back() == ',') s.back() = 'x';
  return s + ", Land.";
}

TEST(AddressPass, LinesBrokenAtBlockEdgesReadAsExported) {
  struct Case {
    string what, address;
  };
  // Names are appended until the list passes 120 characters, so a line starting the second block
  // is broken inside the list, before its "]".
  string listAcrossTheEdge = "[Doe, Jane; Roe, Rich";
  while (listAcrossTheEdge.size() < 120) listAcrossTheEdge += "; Nobody, N" + std::to_string(listAcrossTheEdge.size());
  // The address holds brackets of its own; only the first "]" ends the list, as the expected cs
  // below shows.
  listAcrossTheEdge += "] Univ B, Dept [Annex] 7, Land.";
  // With "C1 " the lengths 150, 250 and 330 give lines of 153, 253 and 333 characters, broken
  // once, twice and three times; the last case puts blanks from the 31st to the 114th character,
  // across the edge.
  const std::vector<Case> cases = {
      {"with a list, one edge", longAddress(150, true)},
      {"with a list, two edges", longAddress(250, true)},
      {"with a list, three edges", longAddress(330, true)},
      {"without a list, one edge", longAddress(150, false)},
      {"without a list, two edges", longAddress(250, false)},
      {"a list that runs across the edge", listAcrossTheEdge},
      {"blanks at the edge", "[Doe, Jane; Roe, Rich] Univ" + string(84, ' ') + "Beta, Land."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportRun run;
    // The record line fills the first block, so the C1 line starts the second one and is broken;
    // the second address and the AF lines follow it.
    runPass3(run, exportLines({kRecordLineFillingABlock, "C1 " + c.address, "   [Roe, Rich] Univ Y, City, Land.",
                               "AF Doe, Jane", "   Roe, Rich", "ER"}));
    // A break shows in data2.txt as the marker "|||" followed by CRLF and a continuation indent.
    ASSERT_NE(run.dir.read("data2.txt").find("|||\r\n   "), string::npos) << "the line was broken";
    // The expected cs: the list up to the first "]" and the blanks after it go, then the final
    // ".".
    string cs = c.address;
    bool listed = cs[0] == '[';
    if (listed) {
      cs = cs.substr(cs.find(']') + 1);
      cs.erase(0, cs.find_first_not_of(' '));
    }
    cs.pop_back();  // the final "."
    // The country comes from the address as stored, cut to 254.
    const string stored = rtrim(cs.substr(0, 254));
    // With no comma rfind gives npos and npos + 1 is 0, so the whole stored text would be the
    // country.
    const string country = stored.substr(stored.find_first_not_of(' ', stored.rfind(',') + 1));
    EXPECT_EQ(addressRows(run, "cs"), (std::vector<AddressRow>{{"n1", 1, stored, country},
                                                               {"n1", 2, "Univ Y, City, Land", "Land"}}));
    std::vector<Link> want;
    // A listed address links Doe 1 and Roe 2 under number 1; the second address's Roe link is
    // there in every case.
    if (listed) want = {{"n1", 1, 1}, {"n1", 1, 2}};
    want.emplace_back("n1", 2, 2);
    EXPECT_EQ(links(run), want);
  }
}

// An export that ends in an address without a line end: the normalization
// closes its last block with the marker, which is no part of the address.
TEST(AddressPass, AnAddressOnTheExportsLastLineLosesTheClosingMarker) {
  ImportRun run;
  // The export's text ends right after "Land.", with no LF.
  runPass3(run, kRecordLineFillingABlock + "\nC1 Univ Z, City, Land.");
  // The line "C1 Univ Z, City, Land." has 22 characters, so 78 blanks fill it to 100 before the
  // marker and CRLF.
  ASSERT_TRUE(run.dir.read("data2.txt").ends_with("Land." + string(78, ' ') + "|||\r\n")) << "the marker closes it";
  // Neither the blank fill nor the marker reaches CS.
  EXPECT_EQ(addressRows(run, "cs"), (std::vector<AddressRow>{{"n1", 1, "Univ Z, City, Land", "Land"}}));
}

TEST(AddressPass, CountriesOfTheAddresses) {
  struct Case {
    string address, cs, country;
  };
  // 105 characters without a comma, so the whole address is the country, cut by its field to 80.
  const string longPlace = "Univ " + string(100, 'q');
  // The fourth and sixth cases differ only in the number after two capitals: "CA 94305" gives USA,
  // "AB 0" stays as written.
  const std::vector<Case> cases = {
      {"Univ A, City, Land.", "Univ A, City, Land", "Land"},
      {"Univ, Dept, Peoples R China.", "Univ, Dept, Peoples R China", "Peoples R China"},
      {"Stanford Univ, Stanford, CA 94305 USA.", "Stanford Univ, Stanford, CA 94305 USA", "USA"},
      {"Univ, City, CA 94305", "Univ, City, CA 94305", "USA"},   // a state code and its ZIP code
      {"Univ, City, NL", "Univ, City, NL", "NL"},                // two letters stay
      {"Univ, City, AB 0", "Univ, City, AB 0", "AB 0"},          // the number must be above 0
      {"Univ, City,12345.", "Univ, City,12345", "12345"},
      {"Univ Without A Comma.", "Univ Without A Comma", "Univ Without A Comma"},
      {longPlace + ".", longPlace, longPlace.substr(0, 80)},     // the country field keeps 80
      {"Univ, City, Land..", "Univ, City, Land.", "Land."},      // one final "." goes
  };
  // All addresses go into one C1 field, one per line, so row i of cs belongs to case i.
  string text = "PT J\nC1 " + cases[0].address + "\n";
  for (size_t i = 1; i < cases.size(); ++i) text += "   " + cases[i].address + "\n";
  text += "ER\n";
  ImportRun run;
  runPass3(run, text);
  std::vector<AddressRow> rows = addressRows(run, "cs");
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].address);
    EXPECT_EQ(std::get<2>(rows[i]), cases[i].cs);
    EXPECT_EQ(std::get<3>(rows[i]), cases[i].country);
  }
}

TEST(AddressPass, ReprintAddresses) {
  struct Case {
    string text;
    std::vector<std::tuple<long long, string, string>> rows;  // CSNR, CS, COUNTRY
  };
  // In the "; ;" case the empty piece keeps its number 2 but gives no row; a lone "." gives no row
  // at all.
  const std::vector<Case> cases = {
      {"Doe, J (reprint author), Univ A, Dept X, City, Land.",
       {{1, "Doe, J (reprint author), Univ A, Dept X, City, Land", "Land"}}},
      {"Doe, J (corresponding author), Univ A, Dept X, City, Land.",
       {{1, "Doe, J (corresponding author), Univ A, Dept X, City, Land", "Land"}}},
      {"Doe, J (reprint author), Univ A, Land.; Roe, R (reprint author), Univ B, Land.",
       {{1, "Doe, J (reprint author), Univ A, Land", "Land"}, {2, "Roe, R (reprint author), Univ B, Land", "Land"}}},
      {"Doe, J (reprint author), Univ A, St. Town, Land.",
       {{1, "Doe, J (reprint author), Univ A, St. Town, Land", "Land"}}},
      {"Doe, J. (reprint author), Univ A, Land.", {{1, "Doe, J. (reprint author), Univ A, Land", "Land"}}},
      {"Song, GB (reprint author), Univ Houston, Houston, TX 77204 USA.",
       {{1, "Song, GB (reprint author), Univ Houston, Houston, TX 77204 USA", "USA"}}},
      {"A, Land.; ; B, Land.", {{1, "A, Land", ""}, {3, "B, Land", ""}}},
      {"A, Land.;B, Land.", {{1, "A, Land", ""}, {2, ", Land", ""}}},
      {"A, Land.;  B, Land.", {{1, "A, Land", ""}}},
      {"A, Land.;", {{1, "A, Land", ""}}},
      {".", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ImportRun run;
    // The EM line after RP ends the RP field.
    runPass3(run, exportLines({"PT J", "RP " + c.text, "EM x@y.z", "ER"}));
    std::vector<AddressRow> want;
    // Every case is one record, so all expected rows carry NR n1.
    for (const auto& [n, cs, country] : c.rows) want.emplace_back("n1", n, cs, country);
    EXPECT_EQ(addressRows(run, "rp"), want);
  }
}

TEST(AddressPass, ReprintTextsOfSeveralLines) {
  // part1 is over 100 characters, so the RP line, which starts the second block, is broken inside
  // it.
  const string part1 = "Doe, J (reprint author), " + longAddress(140, false);
  const string part2 = "Roe, R (reprint author), Univ B, City, Land.";
  ImportRun run;
  runPass3(run, exportLines({kRecordLineFillingABlock, "RP " + part1 + "; " + part2, "C1 Univ C, Land.", "ER",
                             "PT J", "RP Moe, A (reprint author), Univ D,", "   City, Land.",
                             "RP Poe, P (reprint author), Univ E, Land.", "ER"}));
  ASSERT_NE(run.dir.read("data2.txt").find("|||\r\n   "), string::npos) << "the line was broken";
  // Each "; " piece of the RP field gets its own number; in the second record an RP field of two
  // lines joins with one blank, and the second RP tag line starts its numbering at 1 again.
  EXPECT_EQ(addressRows(run, "rp"),
            (std::vector<AddressRow>{{"n1", 1, rtrim(part1.substr(0, part1.size() - 1)), "Land"},
                                     {"n1", 2, "Roe, R (reprint author), Univ B, City, Land", "Land"},
                                     {"n2", 1, "Moe, A (reprint author), Univ D, City, Land", "Land"},
                                     {"n2", 1, "Poe, P (reprint author), Univ E, Land", "Land"}}));
  // The RP line does not end the C1 field's addresses, nor the other way round.
  EXPECT_EQ(addressRows(run, "cs"), (std::vector<AddressRow>{{"n1", 1, "Univ C, Land", "Land"}}));
}

TEST(AddressPass, ExportsWithoutAddressesOrWithAMarkBeforeTheFirstRecord) {
  {
    ImportRun run;
    // An FN mark before the first record, and no C1 or RP line anywhere.
    runPass3(run, exportLines({"FN x", "PT J", "AF Doe, Jane", "TI t", "ER", "EF"}));
    EXPECT_EQ(run.table("cs").rows(), 0u);
    EXPECT_EQ(run.table("csau").rows(), 0u);
    EXPECT_EQ(run.table("rp").rows(), 0u);
    // Even without addresses both author indexes are written: the key expression, NUL-ended, at
    // offset 22 and the 16-bit little-endian key width, 80, at offsets 14 and 15.
    for (auto [file, key] : {std::pair<const char*, string>{"au8.ntx", string("au\0", 3)},
                             std::pair<const char*, string>{"au9.ntx", string("upper(au)\0", 10)}}) {
      ASSERT_TRUE(run.dir.exists(file)) << file;
      string ntx = run.dir.read(file);
      EXPECT_EQ(ntx.substr(22, key.size()), key) << file;
      EXPECT_EQ(uint8_t(ntx[14]) | uint8_t(ntx[15]) << 8, 80) << file;
    }
  }
  {
    // A byte-order byte that the normalization leaves before the first
    // "PT": the first record is found as in every pass.
    ImportRun run;
    // Two records, the first with a C1 and an RP line, the second with a C1 line only.
    runPass3(run, "\xEF\xBB\xBFPT J\nAF Doe, Jane\nC1 [Doe, Jane] Univ A, Land.\nRP Doe, J (reprint author), "
                  "Univ A, Land.\nER\nPT J\nAF Roe, Rich\nC1 [Roe, Rich] Univ B, Land.\nER\n");
    EXPECT_EQ(addressRows(run, "cs"), (std::vector<AddressRow>{{"n1", 1, "Univ A, Land", "Land"},
                                                               {"n2", 1, "Univ B, Land", "Land"}}));
    // AFNR counts within each record, so each record's single AF name links as 1.
    EXPECT_EQ(links(run), (std::vector<Link>{{"n1", 1, 1}, {"n2", 1, 1}}));
    EXPECT_EQ(addressRows(run, "rp"),
              (std::vector<AddressRow>{{"n1", 1, "Doe, J (reprint author), Univ A, Land", "Land"}}));
  }
}

// CSAU on its own: ISI's variables in, VCSAU emptied, its own call level.
TEST(AddressPass, CsauWorksOnTheCallersVariables) {
  ImportRun run;
  // Only up to Pass2, so af and au hold the record's names and CSAU is then driven by hand with
  // the variables set below.
  run.run(exportLines({"PT J", "AU Smith, J", "   DOE, JA", "AF Roe, Rich", "ER"}), qb::ImportStage::Pass2);
  qb::Runtime& rt = run.rt;
  // Enters ISI as the calling procedure, which shows as the outermost entry of the chain below.
  qb::Procedure isi(rt, "ISI", "import");
  // csau goes to area 3 and af to area 8; au stays closed for the first call.
  qb::DBSELECTAREA(rt, qb::Value("3"));
  qb::DBUSEAREA(rt, false, "csau");
  qb::DBSELECTAREA(rt, qb::Value("8"));
  qb::DBUSEAREA(rt, false, "af");
  qb::AfRowsByRecord rows;
  rows.read(rt);
  // au8 indexes the AU field of area 8, which is af.
  qb::DBCREATEINDEX(rt, "au8", "au", [&] { return qb::readName(rt, "AU"); });
  // VNR carries its field's blank fill; N is the address number every link takes; VCSAU is the
  // list without its "]".
  qb::assignName(rt, "VNR", qb::Value("n1      "));
  qb::assignName(rt, "N", qb::Value(7));
  qb::assignName(rt, "VCSAU", qb::Value("[Roe, Rich; Doe, Jane"));

  // au is not open in area 9: the fallback's seek fails inside CSAU.
  std::vector<string> chain;
  // Collects each procedure name from the innermost, level 0, outward until PROCNAME gives an
  // empty one, then throws Unwind so CSAU stops at the failing seek.
  rt.errorHandler = [&](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
    for (int i = 0; !qb::PROCNAME(r, i).empty(); ++i) chain.push_back(qb::PROCNAME(r, i));
    run.errors.push_back(e);
    throw qb::Unwind{};
  };
  // Roe, Rich is found in af and linked; Doe, Jane, absent from af, sends the look-up to area 9,
  // which is not open.
  EXPECT_THROW(qb::CSAU(rt, rows), qb::Unwind);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].description, "Workarea not in use");
  // The chain runs innermost first: the seek, CSAU, then its ISI caller.
  EXPECT_EQ(chain, (std::vector<string>{"DBSEEK", "CSAU", "ISI"}));

  run.errors.clear();
  qb::DBSELECTAREA(rt, qb::Value("9"));
  qb::DBUSEAREA(rt, false, "au");
  // Area 9 now holds au with its index on the upper-cased name, which the fallback seeks in.
  qb::DBCREATEINDEX(rt, "au9", "upper(au)", [&] { return qb::Value(qb::UPPER(qb::readName(rt, "AU").text())); });
  // VCSAU is set again for the second call.
  qb::assignName(rt, "VCSAU", qb::Value("[Roe, Rich; Doe, Jane"));
  qb::DBSELECTAREA(rt, qb::Value("1"));
  // Entered with area 1 current; this time no error.
  qb::CSAU(rt, rows);
  EXPECT_TRUE(run.errors.empty());
  // CSAU empties VCSAU, leaves N as it was and leaves area 5 current.
  EXPECT_EQ(qb::readName(rt, "VCSAU").text(), "");
  EXPECT_EQ(qb::readName(rt, "N").number().i, 7);
  EXPECT_EQ(qb::areas(rt).currentNumber(), 5);
  // Closes every area so csau is on disk for links; the second call adds Roe as 1 again and Doe,
  // Jane through au's "DOE, JA" row, AUNR 2.
  qb::DBCLOSEALL(rt);
  // The first call's link made before the failure stays.
  EXPECT_EQ(links(run), (std::vector<Link>{{"n1", 7, 1}, {"n1", 7, 1}, {"n1", 7, 2}}));
}

// The links as a plain reading of the lists gives them: every name sought
// in af's order by its beginning and every row of the name walked, else
// one row of au's order in capitals.
class ReferenceLinks {
 public:
  // Builds both sorted orders once; af_ and au_ refer to the caller's tables, which must outlive
  // the object.
  ReferenceLinks(const TableFile& af, const TableFile& au) : af_(af), au_(au) {
    afOrder_ = orderOf(af, false);
    auOrder_ = orderOf(au, true);
  }

  // Appends the links one list gives for record vnr and address n; list is the text from "[" up to
  // but not including "]".
  void csau(const string& list, const string& vnr, long long n, std::vector<Link>& out) const {
    // Drops the "[" and appends ";" so the last name ends like the others; an empty list becomes
    // ";" and so one empty name.
    string rest = list.substr(std::min<size_t>(1, list.size())) + ";";
    for (size_t semi; (semi = rest.find(';')) != string::npos;) {
      string vau = rest.substr(0, semi);
      rest.erase(0, semi + 1);
      // Strips leading whitespace; a piece of whitespace alone becomes empty.
      vau.erase(0, vau.find_first_not_of(" \t\n\r") == string::npos ? vau.size() : vau.find_first_not_of(" \t\n\r"));
      // af first: the first entry in name order that begins with the piece.
      size_t at = seek(afOrder_, vau);
      if (at != npos) {
        // Equal keys stay in row order, so the walk visits every af row of exactly this name and
        // links only those of this record, with their AUNR.
        for (; at < afOrder_.size(); ++at) {
          size_t row = afOrder_[at].second;
          // An entry that only begins with the name, as "Doe, Jane" for "Doe, J", ends the walk.
          if (af_.text(row, "AU") != rtrim(vau)) break;
          if (af_.text(row, "NR") == rtrim(vnr)) out.emplace_back(rtrim(vnr), n, af_.number(row, "AUNR"));
        }
        // Once af had an entry beginning with the name, au is not asked, whether a link was made
        // or not.
        continue;
      }
      // The au key: trimmed, a-z in capitals, then cut after ", " and two letters, or to three
      // characters without ", ": "Doe, Jane" gives "DOE, JA", "Moeller" gives "MOE".
      string key = rtrim(vau);
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
      size_t comma = key.find(", ");
      key = key.substr(0, comma == string::npos ? 3 : comma + 4);
      // Only the first au entry beginning with the key is looked at, and it links only if its
      // stored AU equals the key exactly and belongs to the record.
      at = seek(auOrder_, key);
      if (at == npos) continue;
      size_t row = auOrder_[at].second;
      if (au_.text(row, "AU") == rtrim(key) && au_.text(row, "NR") == rtrim(vnr))
        out.emplace_back(rtrim(vnr), n, au_.number(row, "AUNR"));
    }
  }

 private:
  static constexpr size_t npos = string::npos;
  using Order = std::vector<std::pair<string, size_t>>;  // key of 80, row

  // Keys are the raw, blank-filled AU values, upper-cased for au; stable_sort keeps rows of equal
  // keys in row order.
  static Order orderOf(const TableFile& t, bool upper) {
    Order o;
    for (size_t i = 0; i < t.rows(); ++i) {
      string k = t.raw(i, "AU");
      if (upper)
        for (char& c : k)
          if (c >= 'a' && c <= 'z') c = char(c - 32);
      o.emplace_back(k, i);
    }
    std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return o;
  }
  // The first entry that begins with the sought text (cut to 80), or npos.
  static size_t seek(const Order& o, const string& sought) {
    // The sought text is cut to 80, the key width.
    string s = sought.substr(0, 80);
    for (size_t i = 0; i < o.size(); ++i) {
      // Compares only the entry's first s.size() characters; in sorted order the first entry not
      // below s either begins with s or lies past every entry that could, and an empty s matches
      // the first entry.
      int c = o[i].first.compare(0, s.size(), s);
      if (c >= 0) return c == 0 ? i : npos;
    }
    return npos;
  }

  const TableFile& af_;
  const TableFile& au_;
  Order afOrder_, auOrder_;
};

TEST(AddressPass, LinksAsAPlainWalkOverTheWholeIndexGivesThem) {
  // Few names, repeated over many records and within records, names that
  // begin others, names only in capitals in au, names nowhere.
  const std::vector<string> afNames = {"Doe, J", "Doe, Jane", "Doe, Jane X", "Doe, Ja", "Roe, Rich", "Li, Y",
                                       "Li, Yan", "Moe, Ann", "Kim, S"};
  // au mixes names in capitals with mixed-case ones, which the exact-capitals check can never
  // link.
  const std::vector<string> auNames = {"DOE, JA", "Doe, JA", "LI, YA", "ROE, RI", "MOE", "Kim, S", "KIM, SO"};
  // Names no af row holds, among them one with a trailing blank and an empty one.
  const std::vector<string> listOnly = {"Zed, Q", "Doe, Jx", "Li, Yang", "Roe, Richard", "Moeller", "Kim, Soo",
                                        "Doe, Ja ", ""};
  // A fixed seed keeps the export the same on every run.
  std::mt19937 rng(20240611);
  auto pick = [&](const std::vector<string>& v) { return v[rng() % v.size()]; };
  // The first records hold au's first rows in capitals, which the look-up
  // in au finds.
  std::vector<string> lines = {"FN x", "VR 1.0",
                               "PT J", "AU LI, YA", "   DOE, JA", "AF Kim, S",
                               "C1 [Li, Yang; Doe, Jx; Kim, S] Univ, Land.", "ER",
                               "PT J", "AU MOE", "   KIM, SO", "C1 [Moeller; Kim, Soo] Univ, Land.", "ER"};
  // Two fixed records, then 400 random ones.
  const int fixedRecords = 2, records = fixedRecords + 400;
  for (int r = fixedRecords; r < records; ++r) {
    lines.push_back("PT J");
    // Up to 3 AU lines and up to 5 AF lines per record, names possibly repeated.
    int nau = int(rng() % 4), naf = int(rng() % 6);
    for (int i = 0; i < nau; ++i) lines.push_back((i ? "   " : "AU ") + pick(auNames));
    std::vector<string> af;
    for (int i = 0; i < naf; ++i) af.push_back(pick(afNames));
    for (size_t i = 0; i < af.size(); ++i) lines.push_back((i ? "   " : "AF ") + af[i]);
    int naddr = int(rng() % 4);
    for (int a = 0; a < naddr; ++a) {
      string list;
      // Four in five addresses start with a list of 1 to 4 names.
      if (rng() % 5 != 0) {
        int k = 1 + int(rng() % 4);
        list = "[";
        for (int i = 0; i < k; ++i) {
          // One name in three is list-only; otherwise, half the time, one of this record's own AF
          // names when it has any, else any af name, possibly another record's; ?: binds looser
          // than &&, so the test is (rng() % 2 && !af.empty()).
          string name = rng() % 3 == 0 ? pick(listOnly) : rng() % 2 && !af.empty() ? pick(af) : pick(afNames);
          list += (i ? "; " : "") + name;
        }
        // Now and then a list without its "]".
        list += rng() % 10 == 0 ? " " : "] ";
      }
      lines.push_back((a ? "   " : "C1 ") + list + "Univ " + std::to_string(a) + ", Land.");
    }
    lines.push_back("ER");
  }
  string text;
  for (const string& l : lines) text += l + "\n";

  ImportRun run;
  runPass3(run, text);
  TableFile af = run.table("af"), au = run.table("au");
  ReferenceLinks reference(af, au);
  // Each address line with a "[": its list up to the first "]" (none when
  // there is no "]", which stands for one empty name).
  std::vector<Link> want;
  // Starts after the FN and VR lines.
  size_t row = 2;
  for (int r = 0; r < records; ++r) {
    const string vnr = "n" + std::to_string(r + 1);
    while (lines[row] != "PT J") ++row;
    long long n = 0;
    // n follows the C1 field: 1 on its tag line, one more on each continuation after it; any other
    // line, AU and AF continuations included, resets it to 0 and is skipped.
    for (++row; lines[row] != "ER"; ++row) {
      const string tag = lines[row].substr(0, 3);
      if (tag == "C1 ") n = 1;
      else if (tag == "   " && n > 0) ++n;
      else {
        n = 0;
        continue;
      }
      string line = lines[row].substr(3);
      if (line.find('[') == string::npos) continue;
      size_t close = line.find(']');
      // Without "]" an empty list is passed, which csau reads as one empty name.
      reference.csau(close == string::npos ? "" : line.substr(0, close), vnr, n, want);
    }
  }
  std::vector<Link> got = links(run);
  // Guards against a draw so sparse that the comparison would prove little.
  ASSERT_GT(want.size(), 300u) << "the set links enough";
  // The same links in the same order.
  EXPECT_EQ(got, want);
}

}  // namespace
