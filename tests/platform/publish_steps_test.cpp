// A file made whole and put at its name in each way the file system allows
// (publishWays), with the calls of that publish failing one after another:
// an I/O error at each call (and at each write also after part of its
// bytes went out, as a disk that fills). The publish fails, the name holds
// what it held before (nothing, or the empty file found there; through a
// symbolic link, at the file the link names), never a part of the file, and
// once the caller removed the hidden name no hidden file is left. With the
// fault gone, the next publish puts the file there whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/files.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

using namespace qb::plat;
using qbtest::FaultyFiles;
using qbtest::Scratch;
using Op = FaultyFiles::Op;

namespace {

const std::string kContent = std::string(300, 'w') + " the whole file";

// The hidden names in a folder.
std::string hiddenIn(const std::string& dir) {
  std::string out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n[0] == '.') out += n + " ";
  }
  if (d) ::closedir(d);
  return out;
}

// What finds one call's file again in another run (in other folders): its
// last component after a "/", a hidden name without the six letters that
// differ from run to run.
std::string stablePart(const std::string& path) {
  std::string leaf = path.substr(path.rfind('/'));
  return leaf.size() > 1 && leaf[1] == '.' ? leaf.substr(0, leaf.size() - 6) : leaf;
}

struct Outcome {
  bool published = false;
  int os = 0;
  size_t firstCall = 0;  // the publish's first call in the double's log
};

// Makes the file hidden, writes it whole, arms `arm`, publishes it at
// `dir`/f; a file not published goes as its caller drops it.
Outcome makeAndPublish(FaultyFiles& fs, const Scratch& dir, const std::function<void()>& arm) {
  Outcome o;
  std::string temp;
  int fd = fs.createHidden(dir.file("f"), temp, o.os);
  EXPECT_GE(fd, 0) << o.os;
  if (fd < 0) return o;
  EXPECT_TRUE(fs.lock(fd, Share::Exclusive, o.os));
  EXPECT_EQ(fs.writeAt(fd, kContent.data(), int64_t(kContent.size()), 0, o.os), int64_t(kContent.size()));
  o.firstCall = fs.log().size();
  if (arm) arm();
  o.published = fs.publish(fd, temp, dir.file("f"), o.os);
  int ignored = 0;
  if (!o.published && !temp.empty()) fs.remove(temp, ignored);
  fs.close(fd);
  return o;
}

TEST(PublishSteps, AFailureAtAnyStepLeavesWhatWasThere) {
  struct Setup {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
    bool outside;  // the file the link at the name names
    bool empty;    // an empty file stands there
  } setups[] = {
      {"nothing there", [](const Scratch&, const Scratch&) {}, false, false},
      {"an empty file", [](const Scratch& d, const Scratch&) { d.write("f", ""); }, false, true},
      {"a link to a missing file",
       [](const Scratch& d, const Scratch& o) { ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0); },
       true, false},
      {"a link to an empty file",
       [](const Scratch& d, const Scratch& o) {
         o.write("f", "");
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       true, true},
  };
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const Setup& setup : setups) {
      SCOPED_TRACE(std::string(setup.what) + ", " + way.what);
      // The calls a publish makes in this way, learnt from one that works.
      std::vector<std::pair<Op, std::string>> calls;
      {
        Scratch dir, out;
        setup.make(dir, out);
        FaultyFiles fs;
        way.set(fs);
        Outcome o = makeAndPublish(fs, dir, {});
        ASSERT_TRUE(o.published) << o.os;
        EXPECT_EQ((setup.outside ? out : dir).read("f"), kContent);
        for (size_t i = o.firstCall; i < fs.log().size(); ++i)
          if (!fs.failedByDouble(i)) calls.push_back(fs.log()[i]);
      }
      ASSERT_FALSE(calls.empty());
      for (size_t i = 0; i < calls.size(); ++i) {
        const auto& [op, path] = calls[i];
        const std::string file = stablePart(path);
        int nth = 0;
        for (size_t k = 0; k <= i; ++k) nth += calls[k].first == op && calls[k].second.find(file) != std::string::npos;
        for (int64_t moves : {int64_t(0), int64_t(40)}) {
          if (moves && op != Op::Write) continue;
          SCOPED_TRACE("call " + std::to_string(i) + " of its kind " + std::to_string(int(op)) + " on " + path +
                       (moves ? ", after 40 bytes" : ""));
          Scratch dir, out;
          setup.make(dir, out);
          const Scratch& at = setup.outside ? out : dir;
          FaultyFiles fs;
          way.set(fs);
          Outcome o = makeAndPublish(fs, dir, [&] { fs.fail({op, file.c_str(), nth, EIO, false, moves}); });
          EXPECT_FALSE(o.published);
          EXPECT_NE(o.os, 0);
          if (setup.empty) {
            EXPECT_EQ(at.read("f"), "") << "the empty file it found";
          } else {
            EXPECT_FALSE(at.exists("f")) << "no file at the name";
          }
          EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
          // The fault over, the same file is put there whole.
          Outcome again = makeAndPublish(fs, dir, {});
          EXPECT_TRUE(again.published) << again.os;
          EXPECT_EQ(at.read("f"), kContent);
          EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
        }
      }
    }
  }
}

// A process killed at any moment of the making (before any one call of it,
// from the hidden file's creation to the publish's last call) leaves at the
// name nothing, the empty file it found, or the whole file, never a part of
// it; at most the hidden file beside it; and the next run is never blocked:
// it puts its file there whole, or finds the whole one there.
TEST(PublishSteps, AKillAtAnyMomentNeverBlocksTheNextRun) {
  struct Start {
    const char* what;
    bool empty;
  } starts[] = {{"nothing there", false}, {"an empty file", true}};
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const Start& start : starts) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      size_t calls = 0;  // of a whole making, in this way
      {
        Scratch dir;
        if (start.empty) dir.write("f", "");
        FaultyFiles fs;
        way.set(fs);
        ASSERT_TRUE(makeAndPublish(fs, dir, {}).published);
        calls = fs.log().size();
      }
      for (size_t kill = 0; kill < calls; ++kill) {
        SCOPED_TRACE("killed before call " + std::to_string(kill));
        Scratch dir;
        if (start.empty) dir.write("f", "");
        {
          FaultyFiles fs;
          way.set(fs);
          fs.killAt = kill;
          EXPECT_THROW(makeAndPublish(fs, dir, {}), FaultyFiles::Killed);
          fs.closeAll();
        }
        const std::string left = dir.exists("f") ? dir.read("f") : "(none)";
        EXPECT_TRUE(left == "(none)" || left == "" || left == kContent) << left.size() << " bytes at the name";
        const std::string hidden = hiddenIn(dir.path());
        EXPECT_TRUE(hidden.empty() || (hidden.size() == 10 && hidden.substr(0, 3) == ".f.")) << hidden;

        FaultyFiles next;
        way.set(next);
        Outcome o = makeAndPublish(next, dir, {});
        EXPECT_EQ(o.published, left != kContent) << o.os;
        if (!o.published) {
          EXPECT_EQ(o.os, os::Exists);
        }
        EXPECT_EQ(dir.read("f"), kContent);
      }
    }
  }
}

}  // namespace
