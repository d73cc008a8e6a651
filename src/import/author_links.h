// CSAU: the links between an address and the authors its bracketed list
// names, into `csau` (NR the record key, CSNR the address number, AFNR the
// author's place in the record's AF lines).
//
// CSAU is a procedure of its own (call level "CSAU") that works on ISI's
// named variables: it reads VCSAU (the address's list up to its "]":
// "[" and names separated by ";"), VNR (the record key) and N (the address
// number), and leaves VCSAU empty. It expects `csau` open in work area 3
// (it stays open across the calls), `af` in area 8 ordered by au8.ntx (key
// AU) and `au` in area 9 ordered by au9.ntx (key upper(AU)); it returns
// with area 5 selected.
//
// Each name of the list, leading blanks removed, in list order:
//   - sought in af's order, which matches on the name's length: when an af
//     name begins with it, the af rows whose name is exactly the list's name
//     (trailing blanks aside) and whose NR is the record's key each give a
//     link with their AUNR, in index order. When the first af name found is
//     longer ('Doe, J' finds 'Doe, Jane'), no link is made and nothing else
//     is tried.
//   - otherwise the name is upper-cased, trimmed and cut after the two
//     characters that follow its first ", " (to three characters when it has
//     none), and sought in au's order: the one au row found gives a link
//     with its AUNR when its name as stored is exactly that text and it
//     belongs to the record.
//
// Speed: the af rows of one name can be found on every record (an author's
// own publication list); the links of one record come from a seek straight
// to the record's first row among that name's entries, so a call costs a
// few binary searches, not a walk over every row of the name. AfRowsByRecord
// knows where each record's af rows are: af is appended record by record,
// so a record's rows are one run of record numbers (or a few, should a
// record key repeat). af does not change while the pass runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qb {

class Runtime;

class AfRowsByRecord {
 public:
  // Reads every row of the table in the current area (af) in record order,
  // before any order is set: its record key NR.
  void read(Runtime& rt);

  // Calls f(first, last) for each run of record numbers whose key, trimmed,
  // is `key`, in ascending order, until f returns false.
  template <class F>
  void forEachRun(std::string_view key, F f) const {
    auto it = head_.find(std::string(key));
    if (it == head_.end()) return;
    for (int64_t r = it->second.first; r >= 0; r = runs_[size_t(r)].next)
      if (!f(runs_[size_t(r)].first, runs_[size_t(r)].last)) return;
  }

 private:
  void add(std::string_view key, uint32_t recno);

  struct Run {
    uint32_t first, last;
    int64_t next;  // the key's next run, -1 when none
  };
  std::vector<Run> runs_;
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> head_;  // first and last run of a key
  int64_t lastRun_ = -1;
  std::string lastKey_;
};

void CSAU(Runtime& rt, const AfRowsByRecord& afRows);

}  // namespace qb
