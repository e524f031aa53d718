// Path separators of the two systems.
#pragma once

constexpr char MULTICS_DIRSEP = '>';
constexpr char HOST_DIRSEP = '/';
constexpr char HOST_SLASH_REPLACEMENT = '-';  // a '/' inside a Multics name
