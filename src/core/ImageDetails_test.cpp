#include "core/ImageDetails.h"
