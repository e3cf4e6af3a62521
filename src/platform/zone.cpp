#include "platform/zone.h"

#include <sys/xattr.h>

namespace blv::platform {

void MarkDownloaded(const std::string& path) {
  // Ignored on failure: the file itself is what counts, the mark is a courtesy.
  (void)::lsetxattr(path.c_str(), kZoneAttribute, kZoneMark.data(), kZoneMark.size(), 0);
}

}  // namespace blv::platform
