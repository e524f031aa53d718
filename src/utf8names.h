// How names from the input are written on the host. Multics names are
// Latin-1, one byte a character; by default the host gets those bytes as
// they are. With -U every character from 0200 up is written as its UTF-8
// sequence instead: in host names, side files, the map and the catalogue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Set at the start of a run, before any thread of it begins.
void set_utf8_names(bool on);
bool utf8_names();

// Every byte from 0200 up as the UTF-8 sequence of the character of that code.
std::string latin1_to_utf8(std::string_view text);

// A name (or path, or other text) from the input as the host gets it: in
// UTF-8 under -U, else as it is.
std::string host_spelling(std::string text);

// The length (2 to 4) of the well-formed UTF-8 sequence of a character from
// 0200 up that starts at text[pos]; 0 when none does.
size_t utf8_sequence_at(std::string_view text, size_t pos);

// The length, at most max_bytes, that host text may be cut to: under -U a
// cut never falls inside a UTF-8 sequence (it moves back to the character's
// start); by default every byte is a character.
size_t character_cut(std::string_view text, size_t max_bytes);

// The columns host text fills: under -U a UTF-8 sequence is one character;
// by default every byte is one.
size_t host_text_width(std::string_view text);
