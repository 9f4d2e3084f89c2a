// A layer below reaching up: what check-layers.py must refuse.
#include "update/UpdateFileU.h"
