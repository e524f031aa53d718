// Matching a backup entry's Multics location against the retrieval list.
#pragma once

#include "preamble.h"
#include "tqropts.h"

// The first entry of the list that selects the entry, or null. A path whose
// last name is a star name selects by the shape of that name; with the
// entry's branch, a file statement's star name also matches its additional
// names (an entry is still selected once).
TQROPTS* get_options_ptr(const PREAMBLE* preamble_ptr, TQROPTS* retrieval_list_ptr,
                         const BRANCH_PREAMBLE* branch_preamble_ptr = nullptr);

// Whether a file statement's star name stands for the entry's directory, so
// that the entry's additional names (in its branch) may select it.
bool may_select_by_additional_name(const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_list_ptr);
