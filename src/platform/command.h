// The command interpreter: runs one command line and waits for it to end.
//
// - A line whose first word is "copy" (any letter case) is carried out here:
//   "copy SOURCE" copies the named file (a drive path "c:\..." maps through
//   the drive root) into the working directory under its own name, keeping
//   its permission bits and printing nothing. The copy is written under a
//   hidden name beside the target and renamed over it when complete: what
//   stood under the target's name (a file, read-only or in use, or a link,
//   whose own target is left untouched) is replaced, never written through.
//   A directory or any other kind of entry there makes the copy fail; a file
//   is never copied onto itself; a copy that fails leaves the target as it
//   was and no partial file.
// - Every other line runs as `/bin/sh -c LINE`. As the DOS interpreter does,
//   the working directory is searched first for the program: when the first
//   word is a plain name of a file there, it is run as "./NAME".
//
// The caller's SIGINT and SIGQUIT are ignored while the command runs (the
// command itself gets the default handling); the child starts with default
// signal dispositions and an empty signal mask, and inherits no file of the
// program (all are close-on-exec). The caller hands the terminal over before
// and takes it back after.
#pragma once

#include <string>
#include <string_view>

namespace qb::plat {

// Runs the line and waits. Returns the exit status (0 to 255; 128 + signal
// for a command ended by a signal; for "copy": 0 done, 1 failed), or -1 when
// the interpreter could not be started.
int runCommand(std::string_view line, std::string_view driveRoot);

// The copy command on its own: copies `source` (a program name, drive paths
// mapped) to `target` (a host path). Returns true when the copy is complete.
bool copyFile(std::string_view source, const std::string& target, std::string_view driveRoot);

}  // namespace qb::plat
