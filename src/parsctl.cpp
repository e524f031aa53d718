#include "parsctl.h"
