#include "tqmseg.h"
