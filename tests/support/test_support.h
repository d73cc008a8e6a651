// Helpers shared by the tests: scratch directories, file bytes, and running
// the real program with given standard input.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qbtest {

// A fresh directory under the build's temporary area, removed at destruction
// unless QB_KEEP_SCRATCH is set in the test's own environment.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// Changes the working directory for the lifetime of the object.
class InDir {
 public:
  explicit InDir(const std::string& dir);
  ~InDir();

 private:
  std::string old_;
};

// Every plain file of the folder with its bytes, by name.
std::map<std::string, std::string> folderFiles(const Scratch& dir);

// Copies files of the example folder (all three inputs by default) into `dir`.
void copyExamples(const Scratch& dir,
                  const std::vector<std::string>& files = {"data.txt", "cosmap.dbf", "cosine.dbf"});

// A file that takes what a runtime writes to standard error (set the
// runtime's stderrFd to fd()); text() reads back everything written so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  int fd() const { return fd_; }
  std::string text() const;

 private:
  int fd_ = -1;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the real program in `dir` with `input` on standard input (a pipe that
// is closed after the input), the given arguments, and a time limit.
RunResult runProgram(const std::string& dir, const std::string& input,
                     const std::vector<std::string>& args = {}, int timeoutSeconds = 120);

std::string hex(const std::string& bytes);

// A prefix followed by a number in decimal: record keys ("n12") and numbered
// names ("S3"). Built by appending, the form GCC 12 does not misread as an
// overlapping copy.
std::string numbered(std::string prefix, long long n);

}  // namespace qbtest
