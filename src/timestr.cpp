#include "timestr.h"
