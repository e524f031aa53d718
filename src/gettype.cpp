#include "gettype.h"
