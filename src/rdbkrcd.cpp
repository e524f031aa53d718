#include "rdbkrcd.h"
