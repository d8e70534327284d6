// Administrator rights on Linux: effective user id 0, or CAP_SYS_ADMIN in the effective set.
#pragma once

bool IsAdministrator();
