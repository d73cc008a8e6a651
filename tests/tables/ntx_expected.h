// The expected bytes of the worked index examples: an order with key length
// 170 (four keys per page) over the keys K01, K02 ..., record k holding key
// k, written page by page so a test can state each page's table and slots.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qbtest {

inline void put16(std::string& b, size_t at, unsigned v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

struct ExpectedIndex {
  static constexpr int L = 170;
  std::string bytes;
  ExpectedIndex(int pages, uint32_t root, const std::string& keyText) : bytes(size_t(pages) * 1024, '\0') {
    put16(bytes, 0, 6);
    put16(bytes, 2, 1);
    put32(bytes, 4, root);
    put16(bytes, 12, L + 8);
    put16(bytes, 14, L);
    put16(bytes, 18, 4);
    put16(bytes, 20, 2);
    bytes.replace(22, keyText.size(), keyText);
  }
  static std::string key(int k) {
    char s[16];
    std::snprintf(s, sizeof s, "K%02d", k);
    std::string out(s);
    out.resize(L, ' ');
    return out;
  }
  void page(uint32_t at, int n, const std::vector<unsigned>& table) {
    put16(bytes, at, unsigned(n));
    for (size_t i = 0; i < table.size(); ++i) put16(bytes, at + 2 + 2 * i, table[i]);
  }
  // Slot at offset `slot` of page `at`: child, record k and key k (k = 0: no key).
  void slot(uint32_t at, unsigned slot, uint32_t child, int k) {
    put32(bytes, at + slot, child);
    if (k == 0) return;
    put32(bytes, at + slot + 4, uint32_t(k));
    bytes.replace(at + slot + 8, L, key(k));
  }
};

// The position table of a page as first written: slots in storage order.
inline const std::vector<unsigned> kNewPageTable = {12, 190, 368, 546, 724};

// Five keys: pages 1024 (k1, k2) and 2048 (k4, k5, its table shifted by the
// balancing), root 3072 (k3). The slots k3 and k4 leave behind in page 1024
// keep their bytes: they carry no meaning.
inline std::string expectedFiveKeys(const std::string& keyText) {
  ExpectedIndex e(4, 3072, keyText);
  e.page(1024, 2, kNewPageTable);
  for (int k = 1; k <= 4; ++k) e.slot(1024, kNewPageTable[size_t(k - 1)], 0, k);
  e.page(2048, 2, {368, 190, 12, 546, 724});
  e.slot(2048, 368, 0, 4);
  e.slot(2048, 190, 0, 5);
  e.page(3072, 1, kNewPageTable);
  e.slot(3072, 12, 1024, 3);
  e.slot(3072, 190, 2048, 0);
  return e.bytes;
}

// Eleven keys: pages 1024 (k1-k4), 2048 (k6-k8), 3072 (k10, k11), root 4096
// (k5, k9); a 5120-byte file. k9 leaves its slot in page 2048 behind.
inline std::string expectedElevenKeys(const std::string& keyText) {
  ExpectedIndex e(5, 4096, keyText);
  e.page(1024, 4, kNewPageTable);
  for (int k = 1; k <= 4; ++k) e.slot(1024, kNewPageTable[size_t(k - 1)], 0, k);
  e.page(2048, 3, kNewPageTable);
  for (int k = 6; k <= 9; ++k) e.slot(2048, kNewPageTable[size_t(k - 6)], 0, k);
  e.page(3072, 2, {368, 12, 190, 546, 724});
  e.slot(3072, 368, 0, 10);
  e.slot(3072, 12, 0, 11);
  e.page(4096, 2, kNewPageTable);
  e.slot(4096, 12, 1024, 5);
  e.slot(4096, 190, 2048, 9);
  e.slot(4096, 368, 3072, 0);
  return e.bytes;
}

}  // namespace qbtest
