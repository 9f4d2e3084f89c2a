// Drives the installation (as update/UpdateFileU.cpp does).
#include "update/Installation.h"
