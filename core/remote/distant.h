#pragma once

#include <string>

namespace sylke {

// This program's version, as the remote's hello says it and the install advice names it.
std::string ProgramVersion();

// `sylke --distant`: the walk-only end of a link. Says hello on `out`, reads one request on
// `in` (the root, the run's key and rule: nothing is taken from anywhere else), walks that
// root as a local scan walks one, sends what it found, then answers the queries for folders'
// entries and slices' hashes until `in` ends. 0 when `in` ended in order, 2 otherwise.
int RunDistant(int in, int out);

}  // namespace sylke
