// Test-only reading and writing of dBASE III table files straight from and
// to their bytes, independent of the program's table layer: fixtures are
// written here and results read back here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/table_file.h"
#include "support/test_support.h"

namespace qbtest {

struct DbfField {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
};

struct DbfRecord {
  bool deleted = false;
  std::vector<std::string> values;  // raw field bytes, in field order
};

struct DbfFile {
  bool ok = false;  // the file was read as a table
  int headerLength = 0;
  int recordLength = 0;
  uint32_t headerCount = 0;  // the record count the header states
  std::vector<DbfField> fields;
  std::vector<DbfRecord> records;

  int index(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return int(i);
    ADD_FAILURE() << "no field " << name;
    return -1;
  }
  // Raw bytes of a field of record `r` (0-based).
  std::string raw(size_t r, const std::string& name) const {
    int i = index(name);
    return i < 0 || r >= records.size() ? std::string() : records[r].values[size_t(i)];
  }
  // The same without trailing blanks (character fields).
  std::string text(size_t r, const std::string& name) const {
    std::string s = raw(r, name);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // The same without leading and trailing blanks (numeric fields).
  std::string trimmed(size_t r, const std::string& name) const {
    std::string s = text(r, name);
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
  }
};

// Reads a table file; fails the test when it is malformed.
inline DbfFile readDbf(const std::string& path) {
  DbfFile f;
  TableFile t;
  try {
    t = TableFile::loadFile(path);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return f;
  }
  f.headerCount = t.count;
  f.headerLength = int(t.headerLength);
  f.recordLength = int(t.recordLength);
  for (const TableFile::Field& tf : t.fields) f.fields.push_back({tf.name, tf.type, tf.length, tf.decimals});
  for (size_t r = 0; r < t.rows(); ++r) {
    DbfRecord rec;
    rec.deleted = t.deleted(r);
    for (const TableFile::Field& tf : t.fields) rec.values.push_back(t.records[r].substr(tf.offset, size_t(tf.length)));
    f.records.push_back(std::move(rec));
  }
  f.ok = t.recordLength > 0;
  return f;
}

// A value of a fixture row: text for C fields, a number's text for N.
struct Cell {
  std::string text;
  Cell(const char* s) : text(s) {}
  Cell(std::string s) : text(std::move(s)) {}
  Cell(int n) : text(std::to_string(n)) {}
  Cell(double d) : text(std::to_string(d)), isDouble(true), d(d) {}
  bool isDouble = false;
  double d = 0;
};

// Writes a table file with `rows`; rows whose index is in `deleted` are
// marked deleted. Numbers are right-aligned with the field's decimals.
inline void writeDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<std::vector<Cell>>& rows, const std::vector<size_t>& deleted = {}) {
  auto put16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
  unsigned hlen = 32 + 32 * unsigned(fields.size()) + 1, rlen = 1;
  for (const DbfField& d : fields) rlen += unsigned(d.length);
  std::string b;
  b += char(3), b += char(125), b += char(1), b += char(1);
  put16(b, unsigned(rows.size()) & 0xFFFF), put16(b, unsigned(rows.size()) >> 16);
  put16(b, hlen), put16(b, rlen);
  b += std::string(20, '\0');
  for (const DbfField& d : fields) {
    std::string desc = d.name.substr(0, 10);
    desc.resize(11, '\0');
    desc += d.type;
    desc += std::string(4, '\0');
    desc += char(d.length & 0xFF);
    desc += char(d.type == 'C' ? d.length >> 8 : d.decimals);
    desc += std::string(14, '\0');
    b += desc;
  }
  b += '\r';
  for (size_t r = 0; r < rows.size(); ++r) {
    bool del = false;
    for (size_t x : deleted) del = del || x == r;
    b += del ? '*' : ' ';
    for (size_t i = 0; i < fields.size(); ++i) {
      const DbfField& d = fields[i];
      std::string v = i < rows[r].size() ? rows[r][i].text : std::string();
      if (d.type == 'N' && i < rows[r].size()) {
        if (rows[r][i].isDouble) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.*f", d.decimals, rows[r][i].d);
          v = buf;
        }
        v = std::string(size_t(std::max(0, d.length - int(v.size()))), ' ') + v;
      }
      v.resize(size_t(d.length), ' ');
      b += v;
    }
  }
  b += '\x1a';
  writeFile(path, b);
}

}  // namespace qbtest
