// The control-file reader and the statements that build the retrieval list.
#pragma once

#include "tqropts.h"
#include "tqroptsi.h"

// Reads the control files in order and the command-line pairs (Multics path,
// host path); returns the sorted retrieval list, or with return_defaults set
// the defaults record. Any error ends the run with status 4 first.
TQROPTS* parsctl(int n_ctl_paths, char** ctl_paths, int n_subtree_paths, char** subtree_paths,
                 int return_defaults);

// The slot of an option by its keyword, e.g. attr_value(opts, "name_type").
const char* attr_value(const TQROPTS* opts, const char* keyword);
const char* file_cv_value(const TQROPTS* opts, const char* seg_type);
const char* list_value(const TQROPTS* opts, const char* keyword);
