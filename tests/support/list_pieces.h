// Keyword and category lists as an export writes them, pieces joined by
// "; ", for the tests that check the pieces a list gives.
#pragma once

#include <string>
#include <vector>

namespace qbtest {

// The pieces [from, to) joined by "; ".
inline std::string joinPieces(const std::vector<std::string>& pieces, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += (i > from ? "; " : "") + pieces[i];
  return s;
}
inline std::string joinPieces(const std::vector<std::string>& pieces) { return joinPieces(pieces, 0, pieces.size()); }

// A list ("a; b; c") split at its "; "; none for an empty list.
inline std::vector<std::string> piecesOf(const std::string& list) {
  std::vector<std::string> out;
  for (size_t at = 0; !list.empty() && at != std::string::npos;) {
    size_t semi = list.find("; ", at);
    out.push_back(list.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    at = semi == std::string::npos ? semi : semi + 2;
  }
  return out;
}

}  // namespace qbtest
