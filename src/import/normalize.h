// Export normalization: the user's export "data.txt" becomes "data2.txt", a
// text that the line-wise import takes one CR LF line per row.
//
// The input is cut into blocks of 100 bytes in file order (the last block is
// the short one, 0 to 99 bytes, so an input whose size is a multiple of 100
// ends with an empty block). Each block, padded with blanks to 100 bytes, is
// turned into output bytes on its own:
//   1. A CR carried over from the previous block (see 2) is put in front.
//   2. When a full block's 100th byte is CR, that CR is taken off the block
//      and carried to the front of the next one, so that a CR LF pair cut by the
//      block boundary is joined again, and a lone CR line end there is kept.
//   3. A block that holds a CR but no CR LF pair gets every CR replaced by
//      CR LF; otherwise one that holds an LF but no CR LF pair gets every LF
//      replaced by CR LF.
//   4. Every LF is replaced by CR LF; then, left to right, each pair CR CR
//      (not overlapping) becomes one CR.
//   5. A block that now holds no LF gets the block marker "|||" CR LF and
//      three blanks, so that the rest of a long line reads as a continuation
//      line (first three characters blank).
//   6. The last block loses its trailing blanks; every other block is written
//      whole.
// A byte-order mark at the very start of the input (EF BB BF, FF FE or FE FF)
// is removed from the first block, which is still the input's first 100
// bytes (so it comes out 2 or 3 bytes shorter); no other byte is ever
// removed, so UTF-8 text passes unchanged.
//
// Consequences: inputs with all-CR LF, all-LF or all-CR line ends come out
// with CR LF line ends; a lone CR inside a block that also holds a CR LF stays
// a CR inside its line; an empty input gives 100 blanks, "|||" and CR LF. A
// line of the output has at most 202 bytes before its CR LF for CR LF and LF
// inputs (at most 99 after a line end, a whole block, "|||"), and at most 203
// for CR-only inputs (a carried CR adds one byte to its block); the record
// table's rows hold 213.
//
// The transform is a stream: the same bytes come out whatever the chunking of
// the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

class Runtime;

class ExportNormalizer {
 public:
  static constexpr size_t BlockSize = 100;

  // Takes the next bytes of the input; appends the output of every block
  // completed by them to `out`.
  void feed(std::string_view in, std::string& out);
  // Ends the input: appends the last (short) block's output to `out`.
  // The normalizer starts afresh afterwards.
  void finish(std::string& out);

 private:
  void take(const char* p, size_t n, std::string& out);
  void block(const char* p, size_t n, std::string& out);

  bool firstBlock_ = true;
  char pending_[BlockSize];
  size_t pendingLen_ = 0;
  bool carryCR_ = false;
};

// The whole transform on an input held in memory.
std::string normalizeExport(std::string_view in);

// "data.txt" into "data2.txt" (by default), as a FileCopy: the input is read
// in large pieces and the output written through a large buffer, every
// failure reported (an input that cannot be opened or read, an output that
// cannot be created or written: SDF 1001, 1010, 1004, 1011, with Retry and
// Default). Counts one elementary operation per block, so a cancel key is
// noticed while a large file is read. False after Default: the export was
// not normalized (an input given up leaves the output untouched, any other
// failure leaves it empty) and nothing should be imported.
bool normalizeExportFile(Runtime& rt, const std::string& from = "data.txt", const std::string& to = "data2.txt");

}  // namespace qb
