// Code of a layer reaching back to the code that drives it: what check-layers.py must refuse.
#include "update/UpdateFileU.h"
