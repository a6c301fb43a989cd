#include "catalogue/request_urls.h"
