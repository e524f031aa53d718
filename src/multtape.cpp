#include "multtape.h"
