// Checks of the end-to-end programs: each failed check is printed and counted, and the
// program's exit status says whether any failed.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

}  // namespace e2e
