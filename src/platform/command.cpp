#include "platform/command.h"
#include "platform/posix_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/files.h"

extern char** environ;

namespace qb::plat {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Words as the DOS interpreter splits them: blanks and tabs separate, double
// quotes group (and are dropped).
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string w;
    bool quoted = false;
    for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        w += line[i];
    }
    words.push_back(std::move(w));
  }
  return words;
}

bool isCopyWord(std::string_view w) {
  static constexpr std::string_view copy = "copy";
  if (w.size() != copy.size()) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    char c = w[i] >= 'A' && w[i] <= 'Z' ? char(w[i] + 32) : w[i];
    if (c != copy[i]) return false;
  }
  return true;
}

// The last component of a program name ("\" separates on a drive path).
std::string leafOf(std::string_view name) {
  size_t cut = isDrivePath(name) ? name.find_last_of("\\/") : name.rfind('/');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool plainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+';
}

// The line for the shell, with a program found in the working directory
// named "./NAME" so that the shell does not look for it elsewhere first.
std::string shellLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && plainNameChar(line[end])) ++end;
  bool wordEnds = end == line.size() || isBlank(line[end]);
  std::string first(line.substr(start, end - start));
  if (end > start && wordEnds && first != "." && first != ".." && isRegularFile(first))
    return "./" + std::string(line.substr(start));
  return std::string(line);
}

int spawnShell(const std::string& line) {
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGALRM,
                SIGUSR1, SIGUSR2})
    sigaddset(&defaults, s);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string sh = "sh", dashC = "-c", cmd = line;
  char* argv[] = {sh.data(), dashC.data(), cmd.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Ignores SIGINT and SIGQUIT for its lifetime.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &oldInt_);
    ::sigaction(SIGQUIT, &ign, &oldQuit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

}  // namespace

bool copyFile(std::string_view source, const std::string& target, std::string_view driveRoot) {
  int os = 0;
  int in = openFile(hostPath(source, driveRoot), Access::Read, Share::DenyWrite, Disposition::OpenExisting, os);
  if (in < 0) return false;
  struct stat from, to;
  bool ok = ::fstat(in, &from) == 0;
  // What stands under the target's name is replaced, never written through:
  // a link there gives way to the copy and what it points to stays as it
  // was. Refused: the source itself, and anything but a file or a link.
  if (ok && ::lstat(target.c_str(), &to) == 0)
    ok = !(to.st_dev == from.st_dev && to.st_ino == from.st_ino) && (S_ISREG(to.st_mode) || S_ISLNK(to.st_mode));
  // The copy is made under a hidden name beside the target, readable by
  // its owner only until it is whole, and renamed over it when complete, so
  // a failed copy leaves the target as it was.
  std::string temp;
  int out = -1;
  if (ok)
    takeUniqueName(hiddenTemplate(target), temp, [&](const std::string& name) {
      out = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      return out < 0 ? errno : 0;
    });
  if (out < 0) {
    closeFile(in);
    return false;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    int64_t n = readSome(in, buf.data(), int64_t(buf.size()), os);
    if (os != 0 || (n > 0 && writeAll(out, buf.data(), n, os) != n)) {
      ok = false;
      break;
    }
    if (n < int64_t(buf.size())) break;
  }
  if (ok) ok = ::fchmod(out, from.st_mode & 0777) == 0;
  if (::close(out) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  closeFile(in);
  return ok;
}

int runCommand(std::string_view line, std::string_view driveRoot) {
  IgnoreInterrupts quiet;
  std::vector<std::string> words = splitWords(line);
  if (!words.empty() && isCopyWord(words[0])) {
    // Only the form the program uses: one source, copied here.
    if (words.size() != 2) return 1;
    std::string leaf = leafOf(words[1]);
    if (leaf.empty() || leaf == "." || leaf == "..") return 1;
    return copyFile(words[1], leaf, driveRoot) ? 0 : 1;
  }
  return spawnShell(shellLine(line));
}

}  // namespace qb::plat
