// Builds without a CD library: the system mounts images itself, and the
// bundle is named inside the mounted disc.
#include "platform/disc_image.h"

BundleSource openBundleInImage(const char* /*path*/) {
    return {.file = nullptr, .size = 0, .fault = BundleSourceFault::NotAnImage};
}

bool readImageStreamAt(std::FILE* /*file*/, std::int64_t /*position*/, void* /*buffer*/,
                       std::size_t /*size*/, std::size_t& bytesRead) {
    bytesRead = 0;
    return false;
}
