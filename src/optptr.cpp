#include "optptr.h"
