#include "store/HistorySource.h"

// HistorySource is an interface: this file gives its signals a home (moc).
