// Multics star names matched against a table of entry names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "starname.h"

namespace {

// Runs each star name over one fixed list of entry names and compares the complete list of
// matches, so a name matched wrongly fails a case just as a missed one does. A second test covers
// the checks for star names and their validity, and patterns that are costly to match.
const std::vector<std::string> kNames = {"a",     "ab",      "x.pl1",   "x.pl1.old", "pl1",    "a.b.pl1",
                                         ".pl1",  "abc.pl1", "a.b",     "a.b.c",     "x.incl.pl1"};

struct Case {
    const char* star_name;
    std::vector<std::string> matched;  // of kNames, in their order
};

TEST(StarName, MatchesByComponents) {
    // "*" stays within one component, which may be empty, so "*.pl1" takes ".pl1" but "?.pl1" does
    // not. "**" spans any number of components, even none: "a.**" takes "a" itself.
    const Case cases[] = {
        {"*", {"a", "ab", "pl1"}},
        {"?", {"a"}},
        {"??", {"ab"}},
        {"*.pl1", {"x.pl1", ".pl1", "abc.pl1"}},
        {"?.pl1", {"x.pl1"}},
        {"*.*", {"x.pl1", ".pl1", "abc.pl1", "a.b"}},
        {"**", kNames},
        {"**.pl1", {"x.pl1", "pl1", "a.b.pl1", ".pl1", "abc.pl1", "x.incl.pl1"}},
        {"x.**", {"x.pl1", "x.pl1.old", "x.incl.pl1"}},
        {"a.**.c", {"a.b.c"}},
        {"a.**.b", {"a.b"}},
        {"a.**", {"a", "a.b.pl1", "a.b", "a.b.c"}},
        {"**.**", kNames},
        {"a**", {"a", "ab", "a.b.pl1", "abc.pl1", "a.b", "a.b.c"}},
        {"x.*.pl1", {"x.incl.pl1"}},
        {"*.pl1.*", {"x.pl1.old"}},
        {"a*c.pl1", {"abc.pl1"}},
        {"x.pl1", {"x.pl1"}},  // no star: the name itself
        {"x.pl1   ", {"x.pl1"}}, // trailing blanks are not significant
    };
    for (const Case& c : cases) {
        std::vector<std::string> matched;
        for (const std::string& name : kNames)
            if (star_name_matches(c.star_name, name)) matched.push_back(name);
        EXPECT_EQ(matched, c.matched) << c.star_name;
    }
}

TEST(StarName, StarsAndValidity) {
    EXPECT_TRUE(is_star_name("*.pl1"));
    EXPECT_TRUE(is_star_name("a?"));
    EXPECT_FALSE(is_star_name("x.pl1"));
    EXPECT_TRUE(is_valid_star_name("**.pl1"));
    EXPECT_FALSE(is_valid_star_name("***"));
    EXPECT_FALSE(is_valid_star_name("a***.b"));
    // A long name against many stars ends at once.
    EXPECT_FALSE(star_name_matches("*a*a*a*a*a*a*a*a*a*a*a*b", std::string(32, 'a')));
    // The name has no b, so neither pattern can match; trying every way to share 32 letters among
    // the stars would take far too long.
    EXPECT_FALSE(star_name_matches("**a**a**a**a**a**a**a**a**b", std::string(32, 'a')));
}

}  // namespace
