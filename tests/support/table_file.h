// The tests' own reader of table files, independent of the program's table
// layer: header, field descriptors, raw records and memo texts, straight from
// the bytes on disk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qbtest {

class TableFile {
 public:
  struct Field {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
    size_t offset = 0;  // in the record, after the deletion byte
  };

  // Reads "<base>.dbf" and, when it exists, "<base>.dbt".
  static TableFile load(const std::string& base) { return loadFile(base + ".dbf", base + ".dbt"); }
  // Reads a table file by its full name, with the memo file named `memoPath`.
  static TableFile loadFile(const std::string& path, const std::string& memoPath = {}) {
    TableFile t;
    t.bytes_ = readFile(path);
    const std::string& b = t.bytes_;
    if (b.size() < 32) throw std::runtime_error(path + ": too short");
    t.version = uint8_t(b[0]);
    t.count = le(b, 4, 4);
    t.headerLength = le(b, 8, 2);
    t.recordLength = le(b, 10, 2);
    size_t off = 1;
    for (size_t p = 32; p + 32 <= t.headerLength && b[p] != '\x0D'; p += 32) {
      Field f;
      f.name = b.substr(p, 11);
      f.name.resize(f.name.find('\0') == std::string::npos ? 11 : f.name.find('\0'));
      f.type = b[p + 11];
      f.length = int(uint8_t(b[p + 16]));
      f.decimals = int(uint8_t(b[p + 17]));
      if (f.type == 'C') f.length += 256 * f.decimals, f.decimals = 0;
      f.offset = off;
      off += size_t(f.length);
      t.fields.push_back(f);
    }
    for (uint32_t i = 0; i < t.count; ++i) {
      size_t at = t.headerLength + size_t(i) * t.recordLength;
      if (at + t.recordLength > b.size()) throw std::runtime_error(path + ": records cut short");
      t.records.push_back(b.substr(at, t.recordLength));
    }
    t.trailer = b.substr(std::min(b.size(), t.headerLength + size_t(t.count) * t.recordLength));
    if (!memoPath.empty()) t.memo = readFile(memoPath);
    return t;
  }

  size_t rows() const { return records.size(); }
  int fieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return int(i);
    throw std::runtime_error("no field " + name);
  }
  // The field's bytes as stored.
  std::string raw(size_t row, const std::string& name) const {
    const Field& f = fields[size_t(fieldIndex(name))];
    return records.at(row).substr(f.offset, size_t(f.length));
  }
  // A character field or a memo's text without trailing blanks.
  std::string text(size_t row, const std::string& name) const {
    const Field& f = fields[size_t(fieldIndex(name))];
    std::string v = raw(row, name);
    if (f.type == 'M') v = memoText(memoBlock(v));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  // A numeric field's value (0 for blanks).
  long long number(size_t row, const std::string& name) const {
    std::string v = raw(row, name);
    size_t b = v.find_first_not_of(' ');
    return b == std::string::npos ? 0 : std::stoll(v.substr(b));
  }
  bool deleted(size_t row) const { return records.at(row)[0] == '*'; }

  static uint32_t memoBlock(const std::string& field) {
    uint32_t n = 0;
    for (char c : field)
      if (c >= '0' && c <= '9') n = n * 10 + uint32_t(c - '0');
    return n;
  }
  std::string memoText(uint32_t block) const {
    if (block == 0) return {};
    size_t at = size_t(block) * 512;
    if (at > memo.size()) throw std::runtime_error("memo block beyond the memo file");
    size_t end = memo.find('\x1A', at);
    return memo.substr(at, (end == std::string::npos ? memo.size() : end) - at);
  }

  int version = 0;
  uint32_t count = 0;
  size_t headerLength = 0;
  size_t recordLength = 0;
  std::vector<Field> fields;
  std::vector<std::string> records;  // each with its deletion byte first
  std::string trailer;               // bytes after the last record
  std::string memo;                  // the memo file's bytes, when there is one

 private:
  static uint32_t le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
  }
  std::string bytes_;
};

}  // namespace qbtest
