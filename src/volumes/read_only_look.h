// A look at a volume for the lists: through a descriptor of its own that only reads, so that a
// look from the list never takes write access or a lock from anyone.
#pragma once

#include <functional>
#include <string>

class CVolumeDevice;

// Opens `path` read-only and hands `look` a device over it; false when it cannot be opened or
// sized, else what `look` answers.
bool LookReadOnly(const std::string& path, const std::function<bool(CVolumeDevice&)>& look);
