// Builds without a CD library: the system mounts images itself, and the
// bundle is named inside the mounted disc.
#include "media/disc_image.h"

BundleSource openBundleInImage(const char* /*path*/) {
    return {.file = nullptr,
            .size = 0,
            .fault = BundleSourceFault::NotAnImage,
            .bytes = {},
            .inImage = false};
}
