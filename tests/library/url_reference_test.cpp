/*
 * Checks resolve_url_reference, which turns a relative reference and a base URL into an absolute
 * URL, or into nothing when either input is unusable. The first test runs a table against one
 * fixed base; the second covers the inputs that give no result and a base without a path.
 */
#include <gtest/gtest.h>

#include "library/url_reference.h"

namespace velm::library {
namespace {

// Both fields hold plain text; every row expects a result, so failures are tested separately
// below.
struct Case {
    const char* reference;
    const char* expected;
};

// The examples of RFC 3986 section 5.4, normal and abnormal (strict parser).
TEST(UrlReference, ResolvesTheReferenceExamplesOfTheStandard)
{
    const std::string base = "http://a/b/c/d;p?q";
    // A relative path replaces everything after the base's last slash: "../g" becomes /b/c/../g
    // and then /b/g. Steps above the root are dropped, so "../../../../g" gives /g. "?y" keeps
    // "d;p" and swaps only the query. Dot segments are removed from the path alone and stay as
    // written after "?" or "#". "http:g" counts as absolute even though its scheme equals the
    // base's. The last row shows blanks being trimmed.
    const Case cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        {" \tg\t ", "http://a/b/c/g"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_url_reference(base, c.reference), std::optional<std::string>(c.expected)) << c.reference;
}

TEST(UrlReference, NeedsAReferenceAndAnAbsoluteBase)
{
    // Stricter than the standard, where an empty reference means the base itself. Blanks are
    // trimmed first, so " \t" ends up the same.
    EXPECT_EQ(resolve_url_reference("https://h/a/b.velm", ""), std::nullopt);
    EXPECT_EQ(resolve_url_reference("https://h/a/b.velm", " \t"), std::nullopt);
    // A base without a scheme gives nothing to build an absolute URL from.
    EXPECT_EQ(resolve_url_reference("/a/b.velm", "c.velm"), std::nullopt);
    // A base with an authority and no path merges under "/".
    EXPECT_EQ(resolve_url_reference("https://h", "c.velm"), std::optional<std::string>("https://h/c.velm"));
}

} // namespace
} // namespace velm::library
