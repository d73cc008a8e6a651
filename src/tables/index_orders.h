// Index orders of the work areas: DBCREATEINDEX / ORDCREATE (build an order
// over every record and write its ".ntx" file), DBSEEK (the first key in
// order that begins with the sought text) and the seek of a whole key,
// ORDLISTCLEAR, navigation in key
// order, key maintenance on write-back and the rebuild at pack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/value.h"

namespace qb {

class Runtime;

using KeyBlock = std::function<Value()>;

// Creates the order `file` (".ntx" added) on the current area with the key
// text and the block that computes a record's key; it becomes the only and
// controlling order, and the area goes to the top.
void DBCREATEINDEX(Runtime& rt, const std::string& file, const std::string& keyText, const KeyBlock& key);
void ORDCREATE(Runtime& rt, const std::string& file, const std::string& orderName, const std::string& keyText,
               const KeyBlock& key);
// Seeks `key` in the controlling order: the first entry in key order that
// begins with the text (compared over its length, at most L; "" matches the
// first entry), or for a number, date or logical of the order's key type the
// entry equal to its key. Found: that record, FOUND() true; else the blank
// record after the last with EOF. SoftSeek is not supported (always off).
bool DBSEEK(Runtime& rt, const Value& key);
// DBSEEK of a text as a whole key: the text is padded with blanks to the
// controlling order's key length (a longer text is compared on that length),
// so a text that only begins a longer key finds nothing, and the empty text
// finds nothing at all (the state of a failed seek). Other values, orders
// of other key types and an area without an order: as DBSEEK.
bool seekWholeKey(Runtime& rt, const Value& text);
// A seek that goes straight to one record's entry among equal keys: the
// first entry, in the controlling order, whose whole key equals `key` (a text
// blank-padded to the key length) and whose record number is at least
// `fromRecord`. Lands and reports like DBSEEK (a DBSKIP goes on from the
// entry found). Equal keys stand in record order, so a walk of one key's
// entries of a range of records costs a binary search, not a scan of all the
// entries with that key.
bool seekFromRecord(Runtime& rt, const Value& key, uint32_t fromRecord);
// Closes every order of the current area (the files stay).
void ORDLISTCLEAR(Runtime& rt);

}  // namespace qb
