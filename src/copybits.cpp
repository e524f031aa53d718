#include "copybits.h"
