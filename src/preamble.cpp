#include "preamble.h"
