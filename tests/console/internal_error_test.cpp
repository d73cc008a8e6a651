// The internal-error report's log: each report is appended after what the
// log holds, also when another run adds to it between the report's open and
// its writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include "console/runtime.h"
#include "console/startup.h"
#include "platform/files.h"
#include "support/test_support.h"

using namespace qb;
using qbtest::InDir;
using qbtest::Scratch;

namespace {

// A file system under which another run appends `text` to a file the report
// opened, once the report has opened it and looked at it, just before its
// first write.
class OtherRunWrites : public plat::FileSystem {
 public:
  std::string text;
  int open(const std::string& path, plat::Access access, plat::Share share, plat::Disposition disp,
           int& osCode) override {
    int fd = FileSystem::open(path, access, share, disp, osCode);
    if (fd >= 0 && !text.empty()) pending_ = path;
    return fd;
  }
  int64_t writev(int fd, const iovec* iov, int count, int64_t offset, int& osCode) override {
    if (!pending_.empty()) {
      int other = ::open(pending_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_EQ(::write(other, text.data(), text.size()), ssize_t(text.size()));
      ::close(other);
      pending_.clear();
    }
    return FileSystem::writev(fd, iov, count, offset, osCode);
  }

 private:
  std::string pending_;
};

// Standard error goes to a file for the lifetime of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    saved_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

std::string block(const std::string& codeAndMessage) {
  return "Application Internal Error - /opt/quorbane\\n"
         "Terminated at: \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\n"
         "Unrecoverable error " +
         codeAndMessage + "\\n-{72}\\n";
}

}  // namespace

TEST(InternalErrorLog, EachReportIsAppendedAfterWhatIsThere) {
  Scratch s;
  InDir in(s.path());
  s.write("qv_out.log", "an earlier run's report\n");
  auto fs = std::make_shared<OtherRunWrites>();
  {
    Runtime rt;
    rt.fileSystem = fs;
    StderrToFile err(s.file("stderr"));
    internalErrorReport(&rt, "/opt/quorbane", 9995, "");
    fs->text = "another run's report, written meanwhile\n";
    internalErrorReport(&rt, "/opt/quorbane", 10001, "Can't allocate console (input)");
  }
  const std::string log = s.read("qv_out.log");
  const std::regex expected("an earlier run's report\\n" +
                            block("9995: Brimvar terminal \\(GT\\) initialization failure") +
                            "another run's report, written meanwhile\\n" +
                            block("10001: Can't allocate console \\(input\\)"));
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
  EXPECT_EQ(s.read("stderr"),
            "\r\nUnrecoverable error 9995: Brimvar terminal (GT) initialization failure\r\n"
            "\r\nUnrecoverable error 10001: Can't allocate console (input)\r\n");
}
