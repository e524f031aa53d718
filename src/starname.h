// Multics star names: an entry name that selects every name of its shape.
// A name's components are delimited by its ends and by "."; in a star name
//  - "?" matches one character other than ".";
//  - "*" matches any number (none included) of characters other than ".";
//  - "**" matches any number of any characters;
//  - a component that is "**" alone matches any number of whole components,
//    none included ("**.pl1" matches "pl1", "x.pl1" and "a.b.pl1").
// "***" is no valid star name. Trailing blanks are not significant.
#pragma once

#include <string_view>

// Whether name holds a star character ("*" or "?").
bool is_star_name(std::string_view name);

// Whether name is a valid star name (holds no "***").
bool is_valid_star_name(std::string_view name);

// Whether the entry name matches the star name.
bool star_name_matches(std::string_view star_name, std::string_view name);

// A Multics path whose last name is a star name selects by that name's shape
// in the directory before it, which then stands for the statement's new_path.
bool ends_in_star_name(std::string_view path);
// The directory of such a path (">" for the root).
std::string_view directory_of_star_path(std::string_view path);
