#include "tempfile.h"
