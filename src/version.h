// The version of the four programs, as --version and the catalogue give it.
#pragma once

inline constexpr const char* TQ_VERSION = "1.0.0";
