// Minimal console (placeholder): keys are the bytes of standard input; the
// last screen is printed as plain lines at the end.
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/terminal.h"

namespace qb::plat {

namespace {

class PipeConsole : public TerminalDevice {
 public:
  int rows() const override { return 25; }
  int cols() const override { return 80; }
  bool isTerminal() const override { return false; }
  void present(const std::vector<Cell>& cells, int, int, bool) override { last_ = cells; }
  int readKey(bool wait) override {
    if (ended_) return EndOfInput;
    if (!wait) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return NoKey;
    }
    unsigned char c;
    ssize_t n = ::read(0, &c, 1);
    if (n <= 0) {
      ended_ = true;
      return EndOfInput;
    }
    return c == '\n' ? 13 : c;
  }
  void finish() override {
    if (done_) return;
    done_ = true;
    std::string out;
    int lastRow = -1;
    for (int r = 0; r < 25 && !last_.empty(); ++r)
      for (int c = 0; c < 80; ++c)
        if (last_[size_t(r) * 80 + c].ch != ' ') lastRow = r;
    for (int r = 0; r <= lastRow; ++r) {
      std::string line;
      for (int c = 0; c < 80; ++c) line += char(last_[size_t(r) * 80 + c].ch);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    ssize_t w = ::write(1, out.data(), out.size());
    (void)w;
  }

 private:
  std::vector<Cell> last_;
  bool ended_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<TerminalDevice> openConsole(OpenFailure& why) {
  why = OpenFailure::None;
  return std::make_unique<PipeConsole>();
}

}  // namespace qb::plat
