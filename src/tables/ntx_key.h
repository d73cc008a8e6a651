// Index keys: the type and length an order's key is fixed to, and the bytes
// a key value becomes. Every key of an order is exactly L bytes and keys
// order by unsigned byte comparison over those bytes:
//   C  the text, cut to L or blank-padded to L;
//   N  the number formatted right-aligned in L characters with the key
//      decimals; leading blanks become "0"; a negative number has its "-"
//      turned into "0" and then every digit d of the key turned into the byte
//      92 - d, so negatives sort below all others and in numeric order;
//   D  YYYYMMDD (blanks for the empty date);
//   L  "T" or "F".
// Also the page limit M of an index file for a key length.
#pragma once

#include <cstdint>

#include "console/value.h"

namespace qb::ntx {

enum class KeyType : char { Character = 'C', Number = 'N', Date = 'D', Logical = 'L' };

// Longest key an order takes.
constexpr int kMaxKeyLength = 256;

struct KeyFormat {
  KeyType type = KeyType::Character;
  int length = 0;    // L, 1 to kMaxKeyLength
  int decimals = 0;  // number keys only
};

enum class KeyFormatError { None, DataType, DataWidth };

// Fixes the key format from the key's value for the blank record: a text gives
// its length capped at 256; a number its display width, plus decimals + 1
// when it has decimals; a date 8; a logical 1. Another kind of value is
// DataType; a length of 0 (or a number wider than 256) DataWidth.
KeyFormatError keyFormatFor(const Value& v, KeyFormat& out);

// Writes the L key bytes of `v` into `out`. A value of another kind than the
// format's type gives L blanks and false.
bool encodeKey(const KeyFormat& f, const Value& v, char* out);

// The most keys one 1024-byte page holds for key length L:
// (1022 div (L + 10)) - 1, made even when it is odd and above 2.
int pageLimit(int keyLength);

}  // namespace qb::ntx
