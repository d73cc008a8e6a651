// An independent reading of a Web of Science export for the end-to-end
// tests: its lines and records as the export has them, fields joined from
// their lines, the normalized text's lines, and checks that outside readers
// of table files (python3-dbfread, pgdbf) see the same values as the tests'
// own reader. Also runs the real program on an export.
#pragma once

#include <string>
#include <vector>

#include "support/table_file.h"
#include "support/real_exports.h"
#include "support/test_support.h"

namespace qbtest {

// The shared real exports (absent: tests skip, or fail under CI).
extern const std::string kWos;

std::string rtrim(std::string s);
std::string tagOf(const std::string& line);   // the first three characters, blank-filled
std::string textOf(const std::string& line);  // the rest of the line

// The export's own lines: after a byte-order mark, cut at LF (a CR before it
// dropped); a last line without LF counts.
std::vector<std::string> exportLinesOf(std::string text);
// The CR LF lines of a text; a last line without CR LF counts.
std::vector<std::string> crlfLines(const std::string& text);
// Lines grouped into records: the first from the first line whose tag holds
// "PT", the others from each "PT " line (which is not part of the record).
std::vector<std::vector<std::string>> recordsOf(const std::vector<std::string>& lines);

// A field joined from its tag line and continuation lines (the last block
// of the tag in the record), one blank between lines; `lines` counts the
// lines of that block.
struct Joined {
  bool present = false;
  std::string text;
  int lines = 0;
};
Joined joinedField(const std::vector<std::string>& record, const std::string& tag);

// The leading number of a text, as VAL reads it (digits after blanks).
long long valOf(const std::string& s);

// Standard output of a shell command and whether it exited with 0.
bool runCommand(const std::string& cmd, std::string& out);
bool have(const std::string& probe);

// A table as canonical lines: one per live row, the values separated by
// "|", texts in hex without trailing blanks, numbers as digits.
std::string canonicalOf(const TableFile& t);
// python3-dbfread and pgdbf read each of `tables` in `dir` with the values
// the tests' reader sees (a reader that is missing is noted and skipped).
void expectOutsideReadersAgree(const Scratch& dir, const std::vector<std::string>& tables);

// Runs the real program in `dir` on `exportBytes` as "data.txt", with the
// example base map, through to its end (keys for the two introductions).
void runOnExport(const Scratch& dir, const std::string& exportBytes);

// A synthetic export made by tools/gen-export with the given options
// ("--records 120 --seed 11 --crlf" ...); empty when python3 is missing.
std::string generatedExport(const std::string& options);
// The records of a generated export `copies` times over, in one export (a
// large one made quickly); empty when python3 is missing.
std::string repeatedExport(const std::string& options, int copies);

}  // namespace qbtest
