#include "control/types.h"

DisplayProfile Profile;
