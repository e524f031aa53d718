// Texts of Multics access modes, indexed by the three mode bits (mode[0] >> 5).
#pragma once

inline constexpr const char* SEG_ACCESS_MODES[8] = {"null", "  w ", " e  ", " ew ", "r   ", "r w ", "re  ", "rew "};
inline constexpr const char* DIR_ACCESS_MODES[8] = {"null", "  a ", " m  ", " ma ", "s   ", "s a ", "sm  ", "sma "};
// Mode words of the ACL side file.
inline constexpr const char* SHORT_SEG_ACCESS_MODES[8] = {"null", "w", "e", "ew", "r", "rw", "re", "rew"};
