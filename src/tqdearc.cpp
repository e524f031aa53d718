#include "tqdearc.h"
