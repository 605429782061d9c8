// The programs a test checks outputs with (netpbm's, poppler's, libtiff's,
// qpdf): a test that needs one that is missing fails, naming the Debian
// package to install (tests/support/external_tools.tsv), wherever it runs.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace velm::test {

// Success when every program is on PATH; else a failure listing the missing
// ones and "apt-get install PACKAGE...". ASSERT_TRUE(haveTools({...})).
::testing::AssertionResult haveTools(std::initializer_list<const char*> programs);
// Whether one program is on PATH (for a check that is optional).
bool onPath(const std::string& program);

}  // namespace velm::test
