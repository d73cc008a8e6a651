// Test helper: reads an index file on its own (without the writer's code)
// and checks its layout rules: 1024-byte pages, the header fields, every page
// reached exactly once from the root, position tables that are permutations
// of the slots, uniform depth, at least M div 2 keys in every page but the
// root, zero bytes after the last slot. Gives the entries in key order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qbtest {

struct NtxContents {
  std::string error;  // empty when the file keeps every rule
  int version = 0;
  int keyLength = 0;
  int decimals = 0;
  int maxKeys = 0;
  uint32_t root = 0;
  std::string keyText;
  int depth = 0;  // levels of pages
  std::vector<std::pair<uint32_t, std::string>> entries;  // (record, key) in key order
};

NtxContents checkNtx(const std::string& bytes);

}  // namespace qbtest
