// Reads a text file as the line-wise text import sees it: the file's text
// (less one final 0x1A byte) cut at every CR LF; each piece, empty ones
// included, is one line; a CR LF at the very end ends the last line and adds
// no empty one. A lone CR or LF is an ordinary byte. Each line yields its
// first `width` bytes (the record), so a line of any length costs no more
// memory than the read buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

namespace plat {
class FileSystem;
}

class SdfLines {
 public:
  // Reads from descriptor `fd` (not owned), open through `fs`, from its start.
  SdfLines(plat::FileSystem& fs, int fd, size_t width, size_t bufferSize = 1 << 20);
  // The next line's first `width` bytes (not padded); false at the end.
  // `osCode` is set when a read fails: the lines before it stay valid, the
  // line that the failure cut off is not given.
  bool next(std::string& record);
  int osCode() const { return osCode_; }

 private:
  bool fill();  // reads more into the buffer; false at end of file
  plat::FileSystem& fs_;
  int fd_;
  size_t width_;
  std::vector<char> buf_;
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  int64_t offset_ = 0;  // file offset of the next read
  bool eof_ = false;
  bool done_ = false;
  int osCode_ = 0;
};

}  // namespace qb
