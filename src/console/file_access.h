// Byte-level file access and command running: FOPEN, FCREATE, FREAD, FWRITE,
// FCLOSE, FERASE, FILE and __RUN. None of them raises an error for a file
// that is missing, in use or cannot be written: each reports only through its
// result (-1 handles, 0 counts, false). Names are used unchanged (no
// extension added, no case change); FILE alone applies the Default and Path
// settings and the "*" and "?" patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

class Runtime;

// Opens an existing file for reading (others may read and write it); -1 when
// missing or held exclusively by someone else.
int FOPEN(Runtime& rt, const std::string& name, int mode = 0);
// Creates or truncates a file, open for reading and writing without sharing;
// -1 when it is read-only or in use.
int FCREATE(Runtime& rt, const std::string& name, int attribute = 0);
// Reads up to `count` bytes into the start of `buffer` (whose length stays
// as it is; bytes beyond the count read keep their content). Never writes
// past the buffer's end. Returns the count read; 0 at end of file, for a
// handle that is not open, or for a count beyond the buffer's length + 1.
int64_t FREAD(Runtime& rt, int handle, std::string& buffer, int64_t count);
// Writes the first `count` bytes of `text` (all of it when absent or larger);
// a count of 0 or an empty text cuts the file at the current position.
int64_t FWRITE(Runtime& rt, int handle, std::string_view text, std::optional<int64_t> count = {});
bool FCLOSE(Runtime& rt, int handle);
// 0 when the file was deleted, -1 otherwise (missing, in use, read-only, a
// directory, or a name with a wildcard).
int FERASE(Runtime& rt, const std::string& name);
// Whether a plain, visible file matching the name (with "*" and "?") exists.
bool FILE(Runtime& rt, const std::string& name);
// Runs a command line through the command interpreter and waits for it.
void __RUN(Runtime& rt, const std::string& command);

}  // namespace qb
