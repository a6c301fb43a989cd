#include "catalogue/catalogue_protocol.h"
