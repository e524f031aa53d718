#include "tqbitio.h"
