/*
 * Writes one line per core row whose abstract has text to a staging print file, then copies that
 * file into abstract.txt in 512-byte blocks, dropping the leading line end. Printer and the print
 * file are switched off before the copy reads the staging file.
 */
#include "import/abstract_file.h"

#include <string>
#include <string_view>

#include "console/console_output.h"
#include "console/file_access.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/work_areas.h"

namespace qb {

bool abstractFile(Runtime& rt, Procedure& p) {
  const Symbol AB = rt.sym("AB");

  QB_LINE(p);
  DBCLOSEALL(rt);
  DBUSEAREA(rt, false, "core");
  DBGOTOP(rt);
  const FieldView nr(rt, rt.sym("NR"));

  // The staging file, by line output to the print file.
  QB_LINE(p);
  FERASE(rt, "temp.txt");
  SET(rt, setting::PrintFile, Value("temp.txt"), Value(false));
  SET(rt, setting::Printer, Value("on"));
  std::string line;
  while (!EOF_(rt)) {
    rt.tick();
    QB_LINE(p);
    Value ab = readName(rt, AB);
    std::string text = ab.isText() ? STRTRAN(ab.text(), "||| ", "") : std::string();
    std::string_view abstract = trimView(text);
    if (hasText(abstract)) {
      line.assign(nr(rt));
      line += "| ";
      line += abstract;
      QOUT(rt, line);
    }
    DBSKIP(rt, 1);
  }
  QB_LINE(p);
  SET(rt, setting::Printer, Value("off"));
  SET(rt, setting::PrintFile, Value(""));

  // "abstract.txt": the staging file without the line end before its first
  // line, copied a 512-byte block at a time.
  QB_LINE(p);
  FileCopy copy(rt, "temp.txt", "abstract.txt");
  if (!copy.open()) return false;
  QB_LINE(p);
  std::string block(512, ' ');
  int64_t n = copy.read(block, 512);
  // The first block skips its two leading bytes, which are the CR LF the print file puts before
  // the first line. A first read of two bytes or fewer writes nothing.
  if (n < 0 || (n > 2 && !copy.write(std::string_view(block).substr(2, size_t(n - 2))))) return false;
  // A block shorter than 512 ends the copy; a file whose length is a multiple of 512 ends with a
  // read of 0.
  while (n == 512) {
    n = copy.read(block, 512);
    if (n < 0 || !copy.write(block, n)) return false;
  }
  QB_LINE(p);
  return copy.close();
}

}  // namespace qb
