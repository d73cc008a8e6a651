#include "import/reference_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "console/calls.h"
#include "console/errors.h"
#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/generate.h"
#include "import/record_walk.h"
#include "tables/dbf_table.h"
#include "tables/transfer.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

constexpr std::string_view kMarker = "|||";

bool positive(const Numeric& n) { return compareNum(n, Numeric::integer(0)) > 0; }

// The text after the ", " that follows position `comma` (SUBSTR from two
// characters after it).
std::string_view after(std::string_view s, size_t comma) { return s.substr(std::min(s.size(), comma + 2)); }

// Whether the characters are a number as a whole: blanks, then digits only
// (at least one), and not all of them 0. "8 C INT SIST AGR" holds a number
// but is none.
bool isNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return false;
  bool aboveZero = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    aboveZero = aboveZero || s[i] != '0';
  }
  return aboveZero;
}

// Whether the last four characters are a number that stands as a word of
// its own: a number as a whole with a blank before its first digit, as the
// year after a proceedings' name ("P INT C 2010", "SPECIAL PAPER 276").
// Digits that end a longer run of digits or that are glued to the word
// before them are an identifier's ("GAO05898", "NASATP2286",
// "IEEE1516-2000") and stay.
bool endsInNumberWord(std::string_view s) {
  if (s.size() <= 4) return false;
  std::string_view tail = s.substr(s.size() - 4);
  return isNumber(tail) && (tail[0] == ' ' || s[s.size() - 5] == ' ');
}

std::string_view sourceOf(std::string_view ref) {
  size_t comma = ref.find(',');
  if (comma == std::string_view::npos) return {};
  std::string_view second = after(ref, comma);
  std::string_view yearSource;  // the source of a reference that begins with its year
  if (ref.starts_with("19") || ref.starts_with("20")) yearSource = second.substr(0, second.find(','));
  std::string_view source = " ";
  if (size_t c = second.find(','); c != std::string_view::npos) {
    source = after(second, c);
    source = source.substr(0, source.find(','));
  }
  if (hasText(yearSource)) source = yearSource;
  source = trimView(source);
  if (isNumber(source)) return "PATENT";
  if (endsInNumberWord(source)) source = trimView(source.substr(0, source.size() - 4));
  return source;
}

// The first ", DOI" that a blank follows or that ends the reference: a
// source that begins with "DOI" ("DOING RES") is no DOI.
size_t doiStart(std::string_view reference) {
  constexpr std::string_view kDoi = ", DOI";
  for (size_t d = reference.find(kDoi); d != std::string_view::npos; d = reference.find(kDoi, d + 1)) {
    size_t after = d + kDoi.size();
    if (after == reference.size() || reference[after] == ' ') return d;
  }
  return std::string_view::npos;
}

// A field of `cr` as found in the table: offset and width in the record
// (width 0 when the table has no such field).
struct Slot {
  size_t offset = 0;
  size_t length = 0;
  uint16_t decimals = 0;
  std::string name;
  Slot() = default;
  Slot(Runtime& rt, const DbfTable& t, const char* field) {
    if (size_t i = t.fieldIndex(rt.sym(field))) {
      offset = t.field(i).offset;
      length = t.field(i).length;
      decimals = t.field(i).decimals;
      name = t.field(i).name;
    }
  }
  // What a character field of `t` keeps of the text: its first `limit`
  // bytes, or as many as the field holds when that is fewer, cut once as
  // `t` cuts a text (DbfTable::fieldText).
  std::string_view cut(const DbfTable& t, std::string_view text, size_t limit = SIZE_MAX) const {
    return t.fieldText(text, std::min(limit, length));
  }
  // A text that cut() gave into the field; the record is blank already.
  void copy(uint8_t* rec, std::string_view kept) const {
    if (!kept.empty()) std::memcpy(rec + offset, kept.data(), kept.size());  // an empty view may have no data
  }
  void put(const DbfTable& t, uint8_t* rec, std::string_view text, size_t limit = SIZE_MAX) const {
    copy(rec, cut(t, text, limit));
  }
  std::string_view view(const uint8_t* rec) const { return {reinterpret_cast<const char*>(rec) + offset, length}; }
};

// The rows of `cr`, each complete when it is appended (see the header), in
// runs of whole records.
class ReferenceRows {
 public:
  ReferenceRows(Runtime& rt, DbfTable& cr)
      : rt_(rt),
        table_(cr),
        batch_(rt, cr),
        recordLength_(cr.recordLength()),
        nr_(rt, cr, "NR"),
        cr_(rt, cr, "CR"),
        rau_(rt, cr, "RAU"),
        rpy_(rt, cr, "RPY"),
        journal_(rt, cr, "JOURNALCR"),
        doi_(rt, cr, "DOI") {}

  void append(std::string_view key, const ReferenceParts& ref) {
    // The reference as CR keeps it, cut once; a row without text (empty,
    // or beginning with a control byte) is not kept.
    std::string_view text = cr_.cut(table_, ref.text, 90);
    std::string_view stored = trimView(text);
    if (stored.empty() || static_cast<unsigned char>(stored[0]) < 0x20) return;
    if (batch_.failed()) return;
    uint8_t* rec = batch_.next();
    std::memset(rec, ' ', recordLength_);
    nr_.put(table_, rec, key);
    cr_.copy(rec, text);
    doi_.put(table_, rec, ref.doi, 90);
    journal_.put(table_, rec, ref.source, 40);
    // The source cut before its first run of three blanks, as stored.
    std::string_view journal = journal_.view(rec);
    if (size_t b = journal.find("   "); b != std::string_view::npos)
      std::memset(rec + journal_.offset + b, ' ', journal_.length - b);
    // Author and year from the stored reference.
    std::string_view cr = cr_.view(rec);
    size_t comma = cr.find(',');
    if (comma == std::string_view::npos) return;
    rau_.put(table_, rec, cr.substr(0, comma));
    Numeric year = valOf(after(cr, comma).substr(0, 4));
    if (positive(year) && rpy_.length) putNumber(rec, year);
  }

  // Appends what is gathered; the number of rows appended.
  uint64_t finish() {
    batch_.flush();
    return batch_.appended();
  }

 private:
  // A number into RPY as a numeric field stores it.
  void putNumber(uint8_t* rec, const Numeric& n) {
    bool fits = formatNumber(n, int(rpy_.length), rpy_.decimals, number_) && number_.size() == rpy_.length;
    if (!fits) number_.assign(rpy_.length, '*');
    std::memcpy(rec + rpy_.offset, number_.data(), rpy_.length);
    if (!fits) {
      ErrorRecord e = makeError("DBFNTX", 1021, gen::DataWidth, rpy_.name);
      e.canDefault = true;
      launchError(rt_, e);
    }
  }

  Runtime& rt_;
  const DbfTable& table_;  // cr: its cut is every cut of the row
  RecordBatch batch_;
  size_t recordLength_;
  Slot nr_, cr_, rau_, rpy_, journal_, doi_;
  std::string number_;
};

}  // namespace

ReferenceParts splitReference(std::string_view reference) {
  ReferenceParts r;
  r.text = reference;
  if (size_t d = doiStart(reference); d != std::string_view::npos) {
    r.doi = reference.substr(d + 2);
    r.text = reference.substr(0, d);
  }
  r.source = sourceOf(r.text);
  return r;
}

void referencePass(Runtime& rt, Procedure& p) {
  const Symbol FIELDN = rt.sym("FIELDN");
  const Symbol DATA = rt.sym("DATA");
  const Value area1("1"), area2("2"), area6("6");

  // data, core; cr emptied.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  DBUSEAREA(rt, false, "data", {}, kDataTable);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "core");
  DBSELECTAREA(rt, area6);
  DBUSEAREA(rt, false, "cr");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);
  WorkArea& crArea = areas(rt).current();
  std::optional<ReferenceRows> rows;
  if (crArea.used()) rows.emplace(rt, *crArea.table);

  // The first record, keyed by core's first row.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  const FieldView fieldn(rt, FIELDN);
  const FieldView data(rt, DATA);
  RecordKeys keys(rt, fieldn);
  auto key = [&] { return keys.key().isText() ? std::string_view(keys.key().text()) : std::string_view(); };

  std::string ref;
  auto nextIsContinuation = [&] { return !EOF_(rt) && isContinuation(fieldn(rt)); };
  // The rest of a line broken at block edges, as often as it was broken.
  auto joinBroken = [&] {
    while (ref.ends_with(kMarker)) {
      if (nextIsContinuation()) {
        joinLine(ref, data(rt));
        ref.resize(trimView(ref).size());
        DBSKIP(rt, 1);
      } else {
        // The export's last line, broken by the end of the file; before a
        // tag line the bars are the reference's own.
        if (EOF_(rt)) ref.resize(trimView(std::string_view(ref).substr(0, ref.size() - 3)).size());
        break;
      }
    }
  };
  // The reference of the current line and the lines it takes; the walk goes
  // on at the line after them.
  auto readReference = [&] {
    ref.assign(trimView(data(rt)));
    DBSKIP(rt, 1);
    joinBroken();
    if (ref.ends_with(", DOI") && nextIsContinuation()) {
      ref.push_back(' ');
      ref.append(ltrimView(trimView(data(rt))));
      DBSKIP(rt, 1);
      joinBroken();
    }
  };
  auto appendRow = [&] {
    ReferenceParts parts = splitReference(ref);
    if (rows) {
      rows->append(key(), parts);
    } else {
      // No cr to write into: the append fails with its own error.
      DBSELECTAREA(rt, area6);
      DBAPPEND(rt);
      DBSELECTAREA(rt, area1);
    }
  };

  // The lines.
  while (!EOF_(rt)) {
    rt.tick();
    std::string_view tag = fieldn(rt);
    if (isRecordTag(tag)) {
      // The next record: core one row on.
      QB_LINE(p);
      keys.next();
      continue;
    }
    if (!tagIs(tag, "CR ")) {
      DBSKIP(rt, 1);
      continue;
    }
    // A CR field: the tag line and each continuation line, one reference each.
    QB_LINE(p);
    do {
      rt.tick();
      readReference();
      appendRow();
    } while (nextIsContinuation());
  }
  if (rows && rows->finish() > 0) crArea.eof = crArea.bof = crArea.found = false;

  // Every row is complete and every row kept has text: nothing is left to
  // set, delete or pack.
  QB_LINE(p);
  DBCLOSEALL(rt);
}

}  // namespace qb
