/*
 * Splits the file at its newlines and parses each line by itself; an empty file fails the test and
 * gives no objects.
 */
#include "catalogueread.h"

#include <gtest/gtest.h>

#include "runprog.h"

namespace fixture {

std::vector<nlohmann::json> read_catalogue(const std::string& path) {
    std::vector<nlohmann::json> objects;
    std::string text = read_file(path);
    EXPECT_FALSE(text.empty());
    if (text.empty()) return objects;
    EXPECT_EQ(text.back(), '\n');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        objects.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        // A last line without a newline ends here; npos + 1 would wrap start to 0.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return objects;
}

}  // namespace fixture
