// An index file (".ntx") held open exclusively, and the writing of a whole
// file from an in-memory order. The program only ever creates and writes
// these files, never reads one back. Each write lays out all pages afresh,
// bottom-up in one streaming pass (the page format is described in
// ntx_file.cpp); the header's version is 1 after a build and one more on
// each later rewrite. The header page is written last, after every key
// page; a rewrite first zeroes the old header, so a write that fails on the
// way never leaves a header that points at pages not written. A new file
// whose first write fails is removed: no short file is left of it.
//
// Errors go to the error handler: DBFNTX/1006 "Create error" (Retry,
// Default) when the file cannot be created, DBFNTX/1011 "Write error" (no
// choices) when a page or the header cannot be written; both with the file
// name and the operating-system code. DBFNTX/1012 "Corruption detected" (no
// choices, file name) is the owner's to raise when a changed record's old
// entry is missing (KeyOrder::move failed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"
#include "tables/ntx_key.h"
#include "tables/ntx_order.h"

namespace qb {
class Runtime;
}

namespace qb::ntx {

class NtxFile {
 public:
  // Creates or truncates the file `name` (used as given, apart from the DOS
  // drive mapping) for exclusive read-write use. Retry tries again; Default
  // gives null.
  static std::unique_ptr<NtxFile> create(Runtime& rt, const std::string& name, const std::string& keyText,
                                         const KeyFormat& format);
  ~NtxFile();
  NtxFile(const NtxFile&) = delete;
  NtxFile& operator=(const NtxFile&) = delete;

  const std::string& name() const { return name_; }
  const KeyFormat& format() const { return format_; }
  uint16_t version() const { return version_; }

  // Writes the whole file from `order` (keys of this file's length) with
  // version 1: after creating the order or rebuilding it.
  bool writeBuilt(Runtime& rt, const KeyOrder& order);
  // Writes the whole file again with the version one higher (modulo 65536):
  // after the order's keys changed.
  bool writeUpdated(Runtime& rt, const KeyOrder& order);

  // Raises DBFNTX/1012 "Corruption detected" with this file's name.
  void reportCorruption(Runtime& rt) const;

 private:
  NtxFile(std::shared_ptr<plat::FileSystem> fs, int fd, std::string name, std::string path, std::string keyText,
          const KeyFormat& format);
  bool write(Runtime& rt, const KeyOrder& order, uint16_t version);

  std::shared_ptr<plat::FileSystem> fs_;
  int fd_;
  std::string name_;
  std::string path_;  // as the file system knows it
  std::string keyText_;
  KeyFormat format_;
  uint16_t version_ = 0;
  int64_t length_ = 0;  // bytes in the file after the last write
};

}  // namespace qb::ntx
