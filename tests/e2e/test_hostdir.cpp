#include "tests/e2e/journey.h"
