#include "tmchart.h"
