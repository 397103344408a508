#pragma once
// The photo record lives with the store that holds it, so that the store's readers of outside
// records (backup documents) check them by the same rules as the photo element.
#include "library/PhotoRecord.h"
