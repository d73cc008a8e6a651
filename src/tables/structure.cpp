/*
 * Creates tables from field definitions and reads and writes structure-extended tables (four
 * fields per row: name, type, length, decimals). createFromDefs normalises each definition and
 * builds the whole field list before DbfTable::create touches any file. DBCREATE places the new
 * table in a work area chosen by keepOpen. __DBCREATE reads a structure table's rows back into
 * definitions for DBCREATE, and __DBCOPYXSTRUCT writes DBSTRUCT's output out as such rows. The
 * area selected beforehand is selected again on every failure path that switches areas.
 */
#include "tables/structure.h"

#include "console/numeric.h"
#include "console/runtime.h"
#include "tables/dbf_table.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// The structure-extended table's fields, in this order.
const char* const kStructFields[4] = {"FIELD_NAME", "FIELD_TYPE", "FIELD_LEN", "FIELD_DEC"};

// The structure-extended layout, shared by the empty table of __DBCREATE and the table
// __DBCOPYXSTRUCT fills. Its order matches the field numbers 1 to 4 used by putValue.
std::vector<FieldDef> structDefs() {
  return {{kStructFields[0], "C", 10, 0}, {kStructFields[1], "C", 1, 0}, {kStructFields[2], "N", 3, 0},
          {kStructFields[3], "N", 3, 0}};
}

// ASCII only: any other byte, UTF-8 included, passes unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Field name: leading blanks, TAB, CR and LF skipped, at most 63 characters,
// trailing blanks cut, a-z upper-cased.
std::string normalName(const std::string& given) {
  size_t b = 0;
  while (b < given.size() && (given[b] == ' ' || given[b] == '\t' || given[b] == '\r' || given[b] == '\n')) ++b;
  // At most 63 characters are kept after the skipped prefix, and trailing blanks are cut after
  // that cut: "  ab  " becomes "AB".
  std::string name = given.substr(b, 63);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = upper(c);
  return name;
}

// Lengths and decimals: negatives count as 0, the rest as 16-bit unsigned.
uint16_t asU16(int64_t v) { return v < 0 ? 0 : uint16_t(uint64_t(v) & 0xFFFF); }

// DBCMD/1014 is raised for an unknown type letter, a numeric field over 255, or a structure row of
// the wrong kinds.
void argumentError(Runtime& rt) { raise(rt, makeError("DBCMD", 1014, gen::Arg, "DBCREATE")); }

// A number read from a row's numeric field (a blank field reads as 0).
bool rowNumber(const Value& v, int64_t& out) {
  // A non-number makes __DBCREATE treat the whole source as bad.
  if (!v.isNumber()) return false;
  out = truncToInt64(v.number());
  return true;
}

// The current area's field `name` of its current record; a source without the
// field raises BASE/1003 (Retry looks again).
Value rowField(Runtime& rt, const char* name) {
  Symbol s = rt.sym(name);
  ErrorRecord e;
  // The error record is built once. Only a found field ends the loop, so any answer to the error
  // that returns from launchError looks the field up again.
  for (;;) {
    Value v;
    if (getFieldByName(rt, s, v)) return v;
    if (e.subsystem.empty()) {
      e = makeError("BASE", 1003, gen::NoVar, name);
      e.canRetry = true;
    }
    launchError(rt, e);
  }
}

}  // namespace

std::unique_ptr<DbfTable> createFromDefs(Runtime& rt, const std::string& file, const std::vector<FieldDef>& defs,
                                         const TableOptions& options) {
  std::vector<FieldDescriptor> fields;
  fields.reserve(defs.size());
  // Starts at 1 for the deletion byte that leads every record.
  uint32_t reclen = 1;
  for (const FieldDef& d : defs) {
    FieldDescriptor f;
    f.name = normalName(d.name);
    // Length 70000 keeps its low 16 bits and becomes 4464; a length of -5 becomes 0.
    f.length = asU16(d.length);
    f.decimals = asU16(d.decimals);
    // An empty type gives '\0', which falls to the argument error.
    f.type = d.type.empty() ? '\0' : upper(d.type[0]);
    switch (f.type) {
      case 'C': f.decimals = 0; break;
      case 'N':
      case 'F':
        // Only numeric types are capped at 255; a 'C' field may reach 65535 here.
        if (f.length > 255) {
          argumentError(rt);
          return nullptr;
        }
        break;
      case 'L': f.length = 1, f.decimals = 0; break;
      case 'D': f.length = 8, f.decimals = 0; break;
      case 'M': f.length = 10, f.decimals = 0; break;
      default: argumentError(rt); return nullptr;
    }
    // An empty name fails quietly, and only after the type has been checked.
    if (f.name.empty()) return nullptr;
    reclen += f.length;
    // Two 'C' fields of 40000 give 1+40000+40000, which is over 65535, so the result is null with
    // no message.
    if (reclen > 65535) return nullptr;
    fields.push_back(std::move(f));
  }
  return DbfTable::create(rt, file, std::move(fields), options);
}

bool DBCREATE(Runtime& rt, const std::string& file, const std::vector<FieldDef>& defs, std::optional<bool> keepOpen,
              const std::optional<std::string>& alias, const TableOptions& options) {
  Service s(rt, "DBCREATE");
  WorkAreas& A = areas(rt);
  const uint16_t before = A.currentNumber();
  WorkArea* target = nullptr;
  if (keepOpen) {
    if (!*keepOpen) {
      // The current area is closed before the creation, so a failed creation leaves it empty.
      target = &A.current();
      A.closeArea(*target);
    } else {
      // The lowest free area is picked now but selected only once the table exists.
      target = &A.area(A.lowestFree());
    }
  }
  std::unique_ptr<DbfTable> t = createFromDefs(rt, file, defs, options);
  if (!t) {
    A.select(before);
    return false;
  }
  if (!target) {
    // Created in a free area and closed again: nothing stays open.
    t->close(rt);
    return true;
  }
  A.select(target->number);
  // install may fail; the earlier area is then selected again.
  if (A.install(*target, std::move(t), alias)) return true;
  A.select(before);
  return false;
}

bool __DBCREATE(Runtime& rt, const std::string& file, const std::string& source, bool newArea,
                const std::optional<std::string>& alias, const TableOptions& options) {
  Service s(rt, "__DBCREATE");
  WorkAreas& A = areas(rt);
  const uint16_t before = A.currentNumber();
  // Done first, so with newArea false the source opens into this emptied area.
  if (!newArea) A.closeArea(A.current());
  if (source.empty()) {
    // Success is judged by whether the area DBCREATE left current holds a table.
    DBCREATE(rt, file, structDefs(), newArea, alias, options);
    return A.current().used();
  }

  // The rows of the source, deleted ones included, in record order.
  std::vector<FieldDef> defs;
  try {
    if (!DBUSEAREA(rt, newArea, source, std::string())) {
      A.select(before);
      return false;
    }
    WorkArea& src = A.current();
    bool bad = false;
    for (goTop(rt, src); !src.eof; skipRecords(rt, src, 1)) {
      rt.tick();
      Value name = rowField(rt, kStructFields[0]);
      Value type = rowField(rt, kStructFields[1]);
      FieldDef d;
      // The first row of the wrong kinds stops the scan; the source is still closed below.
      if (!name.isText() || !type.isText() || !rowNumber(rowField(rt, kStructFields[2]), d.length) ||
          !rowNumber(rowField(rt, kStructFields[3]), d.decimals)) {
        bad = true;  // a definition of the wrong kinds
        break;
      }
      d.name = name.text();
      d.type = type.text();
      defs.push_back(std::move(d));
    }
    A.closeArea(src);
    A.select(before);
    if (bad) {
      argumentError(rt);
      return false;
    }
  } catch (...) {
    A.closeArea(A.current());
    throw;
  }

  // A "C" row with decimals describes a long character field.
  for (FieldDef& d : defs) {
    if (!d.type.empty() && upper(d.type[0]) == 'C' && d.decimals != 0) {
      // "C" with length 4 and decimals 1 describes 4+256 = 260 characters.
      d.length += 256 * d.decimals;
      d.decimals = 0;
    }
  }
  DBCREATE(rt, file, defs, newArea, alias, options);
  return A.current().used();
}

std::vector<FieldDef> DBSTRUCT(Runtime& rt) {
  std::vector<FieldDef> out;
  WorkArea& a = areas(rt).current();
  if (!a.used()) return out;
  for (const FieldDescriptor& f : a.table->fields())
    out.push_back({f.name, std::string(1, f.type), int64_t(f.length), int64_t(f.decimals)});
  return out;
}

bool __DBCOPYXSTRUCT(Runtime& rt, const std::string& file) {
  Service s(rt, "__DBCOPYXSTRUCT");
  std::vector<FieldDef> defs = DBSTRUCT(rt);
  // No table, or a table with no fields, gives false with no file created.
  if (defs.empty()) return false;
  WorkAreas& A = areas(rt);
  const uint16_t before = A.currentNumber();
  A.select(A.lowestFree());
  WorkArea& area = A.current();
  try {
    // keepOpen false keeps the new table open in the lowest free area just selected.
    DBCREATE(rt, file, structDefs(), false);
    if (!area.used()) {
      A.select(before);
      return false;
    }
    DbfTable& t = *area.table;
    for (FieldDef& d : defs) {
      // A long character field: the length's high part goes to FIELD_DEC.
      if (d.type == "C" && d.length > 255) {
        // This is the inverse of __DBCREATE's rule: length 260 becomes length 4, decimals 1. Only
        // a type of exactly "C" is split.
        d.decimals = d.length / 256;
        d.length %= 256;
      }
      t.appendBlankRecord(rt);
      t.putValue(rt, 1, Value(d.name));
      t.putValue(rt, 2, Value(d.type));
      t.putValue(rt, 3, Value(d.length));
      t.putValue(rt, 4, Value(d.decimals));
    }
    area.eof = area.bof = area.found = false;
    A.closeArea(area);
  } catch (...) {
    // On an exception the half-written structure table is closed and the earlier area selected
    // again.
    A.closeArea(area);
    A.select(before);
    throw;
  }
  A.select(before);
  return true;
}

void __DBCOPYSTRUCT(Runtime& rt, const std::string& file, const std::vector<std::string>& names) {
  Service s(rt, "__DBCOPYSTRUCT");
  std::vector<FieldDef> all = DBSTRUCT(rt);
  std::vector<FieldDef> defs;
  if (names.empty()) {
    defs = std::move(all);
  } else {
    for (const std::string& given : names) {
      std::string n = given;
      // Names are upper-cased and their trailing blanks cut, but leading blanks are kept. An
      // unknown name is skipped; a name given twice is copied twice.
      for (char& c : n) c = upper(c);
      while (!n.empty() && n.back() == ' ') n.pop_back();
      for (const FieldDef& d : all)
        if (d.name == n) {
          defs.push_back(d);
          break;
        }
    }
  }
  // Without keepOpen the copy is created in a free area and closed again.
  DBCREATE(rt, file, defs);
}

void appendStructRow(Runtime& rt, const char* name, const char* type, int length) {
  // Appends to the current area's table; FIELD_DEC is left blank.
  DBAPPEND(rt);
  putFieldByName(rt, std::string_view("FIELD_NAME"), Value(name));
  putFieldByName(rt, std::string_view("FIELD_TYPE"), Value(type));
  putFieldByName(rt, std::string_view("FIELD_LEN"), Value(length));
}

}  // namespace qb
