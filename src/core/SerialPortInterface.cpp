// The interface has no code of its own; this unit gives its signals a home
// (the meta-object code is generated for the header beside it).
#include "core/SerialPortInterface.h"
