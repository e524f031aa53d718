// The unpacker targets' driver hooks (hooks.cpp).
#pragma once

namespace fuzz {
// Depth of archives and mailboxes being unpacked inside one another; each
// run starts at 0.
extern int nesting;
}  // namespace fuzz
