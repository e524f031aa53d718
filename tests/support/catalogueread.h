// Reading the JSON Lines catalogue that a run wrote.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fixture {

// Every line of a catalogue, each parsed on its own (a line that is not one
// JSON text throws); the file must end with a newline.
std::vector<nlohmann::json> read_catalogue(const std::string& path);

}  // namespace fixture
