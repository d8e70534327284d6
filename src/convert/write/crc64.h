// The CRC-64 now lives in platform/, where the NTFS writer below convert/ can use it too.
#pragma once

#include "platform/crc64.h"
