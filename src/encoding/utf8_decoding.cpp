#include "encoding/utf8_decoding.h"
