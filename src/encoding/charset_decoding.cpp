#include "encoding/charset_decoding.h"
