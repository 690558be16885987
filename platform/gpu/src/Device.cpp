#include "kestrava/gpu/Device.h"
