#include "encoding/keyword_encoding.h"
