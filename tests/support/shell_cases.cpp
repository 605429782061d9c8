/*
 * Runs each case's script through the given callable and checks its status and output with EXPECT
 * macros, so one failing case does not stop the rest.
 */
#include "shell_cases.h"

#include <gtest/gtest.h>

namespace velm::test {

void runCases(const std::function<Outcome(const std::string&)>& sh, const std::vector<ShellCase>& cases) {
    for (const ShellCase& c : cases) {
        const Outcome r = sh(c.script);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\nstderr: " << r.err;
        // An empty string is found at position 0, so unguarded it would fail here.
        if (!c.notErr.empty()) {
            EXPECT_EQ(r.err.find(c.notErr), std::string::npos) << c.what << "\nstderr: " << r.err;
        }
        if (c.status == 0) {
            EXPECT_NE(r.out.find("ok"), std::string::npos) << c.what << "\n" << r.out << r.err;
        }
    }
}

}  // namespace velm::test
