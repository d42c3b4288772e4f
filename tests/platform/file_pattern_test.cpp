/*
 * Checks that an extension becomes a glob pattern that ignores case, first as text and then by
 * matching file names with the system's fnmatch.
 */
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "platform/dialogs/file_pattern.h"

namespace velm::dialogs {
namespace {

TEST(AnyCasePattern, MatchesTheExtensionInEveryCaseAndNothingElse)
{
    const auto pattern = any_case_pattern("velm");
    EXPECT_EQ(pattern, "*.[vV][eE][lL][mM]");
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"a.velm", true},  {"A.VELM", true},     {"b.VeLm", true},      {".velm", true},
        {"a.vel", false},  {"a.velmx", false},   {"a.velm.zip", false}, {"avelm", false},
        {"a.v3lm", false}, {"a.VELM ", false},
    };
    // With flags 0 the star also matches an empty name before a leading dot, so ".velm" counts.
    for (const auto& c : cases)
        EXPECT_EQ(::fnmatch(pattern.c_str(), c.name, 0) == 0, c.matches) << c.name;
    // A star in the extension is bracketed to stand for itself, and a digit, having no case, is
    // left bare.
    EXPECT_EQ(any_case_pattern("t*1"), "*.[tT][*]1");
}

} // namespace
} // namespace velm::dialogs
