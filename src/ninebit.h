// 9-bit characters as 8-bit text: eight characters lie in a group of nine
// bytes, and the text of a character is its low 8 bits.
#pragma once

#include "wordbits.h"

// What a conversion met among the characters it converted.
struct group_marks {
    bool ninth_bit = false;   // a character of 256 or more
    bool eight_bit = false;   // a text character between 128 and 255
};

// The text of n_groups groups at groups, 8 characters each at text (which
// must not overlap them). The groups are read, never beyond their last byte.
group_marks text_of_groups(const unsigned char* groups, long n_groups, unsigned char* text);

// The first of n_groups groups with a ninth bit set; n_groups when none has one.
long first_group_with_ninth_bit(const unsigned char* groups, long n_groups);
// How many of n_chars text characters lie between 128 and 255.
long count_eight_bit_chars(const unsigned char* text, long n_chars);

// The ways of converting, all with the same result. The processor decides
// which is used: the bit extract of BMI2 where it is fast (it is slow on AMD
// processors before family 19h, where it is microcode), else the byte shuffles
// of SSSE3, else plain 64-bit arithmetic.
enum class ninebit_way { portable, bmi2, ssse3 };
const char* ninebit_way_name(ninebit_way way);
// Whether this build and processor can convert this way at all.
bool ninebit_way_available(ninebit_way way);
// The way text_of_groups takes.
ninebit_way ninebit_way_chosen();
// text_of_groups by a given way; it must be available.
group_marks text_of_groups_by(ninebit_way way, const unsigned char* groups, long n_groups, unsigned char* text);
