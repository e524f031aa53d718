#include "mapprint.h"
