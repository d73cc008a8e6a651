#include "tables/sdf_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace qb {

SdfLines::SdfLines(plat::FileSystem& fs, int fd, size_t width, size_t bufferSize)
    : fs_(fs), fd_(fd), width_(width), buf_(bufferSize < 16 ? 16 : bufferSize) {}

bool SdfLines::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) return true;  // still full: the caller consumes first
  int os = 0;
  int64_t n = fd_ < 0 ? 0 : fs_.readAt(fd_, buf_.data() + end_, int64_t(buf_.size() - end_), offset_, os);
  if (os) osCode_ = os;
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  offset_ += n;
  end_ += size_t(n);
  return true;
}

bool SdfLines::next(std::string& record) {
  record.clear();
  if (done_) return false;
  bool started = false;  // this line has consumed bytes
  for (;;) {
    if (!eof_ && end_ - begin_ < 2) fill();
    // The text ends before a final 0x1A byte.
    size_t avail = end_;
    if (eof_ && avail > begin_ && buf_[avail - 1] == 0x1a) --avail;
    if (begin_ >= avail) {
      done_ = true;
      return started && osCode_ == 0;
    }
    const char* start = buf_.data() + begin_;
    const size_t len = avail - begin_;
    const char* lineEnd = nullptr;
    for (const char* p = start;;) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', len - size_t(p - start)));
      if (!cr || size_t(cr - start) + 1 >= len) break;
      if (cr[1] == '\n') {
        lineEnd = cr;
        break;
      }
      p = cr + 1;
    }
    size_t take = lineEnd ? size_t(lineEnd - start) : len;
    // Before the end of the file is known, a last CR may pair with the next
    // byte read, and a last 0x1A may be the file's final byte: hold them back.
    if (!lineEnd && !eof_ && (start[take - 1] == '\r' || start[take - 1] == 0x1a)) --take;
    if (record.size() < width_) record.append(start, std::min(take, width_ - record.size()));
    if (lineEnd) {
      begin_ += take + 2;
      return true;
    }
    begin_ += take;
    started = started || take > 0;
    if (eof_) {
      // A read that failed is no end of the text: the line it cut off is
      // not a line.
      done_ = true;
      return osCode_ == 0;
    }
    if (take == 0 || begin_ == end_) fill();
  }
}

}  // namespace qb
