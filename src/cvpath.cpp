#include "cvpath.h"
