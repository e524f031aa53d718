// Matching a backup entry's Multics location against the retrieval list.
#pragma once

#include "preamble.h"
#include "tqropts.h"

TQROPTS* get_options_ptr(const PREAMBLE* preamble_ptr, TQROPTS* retrieval_list_ptr);
