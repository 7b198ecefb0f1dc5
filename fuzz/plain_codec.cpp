// Both sides of the plain decoders: the entry points the module exports
// (built into it with ZELVOR_PLAIN_CODEC_MODULE) and their loading.
#include "fuzz/plain_codec.h"

#include "codec/decoders.h"
#include "codec/packing.h"
#include "codec/prelude.h"
#include "codec/vector_code.h"

#ifdef ZELVOR_PLAIN_CODEC_MODULE

namespace {
// The module's own decoder, apart from the instrumented one it is compared with.
BlockDecoder ModuleDecoder{};
} // namespace

extern "C" {
// Each getter returns a pointer into the one ModuleDecoder, so the buffers, state and path
// switches the loader sees all belong to the module's own decoder.
std::uint8_t* plainBlockInput() {
    return ModuleDecoder.BlockInputBuffer.data();
}
std::uint8_t* plainWorkRegion() {
    return ModuleDecoder.WorkRegion.data();
}
const LzState* plainLz() {
    return &ModuleDecoder.lz;
}
bool* plainUseVectorCode() {
    return &ModuleDecoder.paths.vector;
}
bool* plainUseWideVectorCode() {
    return &ModuleDecoder.paths.wide;
}
// These entry points run the codec steps on that same decoder, so they work on the buffers the
// getters reach.
std::int32_t plainLzExpand(std::int32_t storedSize) {
    return lzExpand(ModuleDecoder, storedSize);
}
std::int32_t plainReconstructPrelude(std::int32_t length) {
    return reconstructPrelude(ModuleDecoder, length);
}
void plainPack(std::int32_t codec, std::int32_t length) {
    packForCodec(ModuleDecoder, codec, length);
}
}

#else

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Every entry point is needed, so a missing name ends the program with the name on stderr rather
// than leaving a null pointer to call.
template <typename T> T symbol(void* module, const char* name) {
    void* const address = dlsym(module, name);
    if (address == nullptr) {
        std::fprintf(stderr, "plain decoders: %s missing\n", name);
        std::abort();
    }
    return reinterpret_cast<T>(address);
}

} // namespace

PlainCodec loadPlainCodec(const char* path) {
    // RTLD_NOW resolves the module's references at load, so a link failure shows here; RTLD_LOCAL
    // keeps its symbols from resolving those of modules loaded later. The handle is not kept, so
    // the module stays loaded.
    void* const module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "plain decoders: %s\n", dlerror());
        std::abort();
    }
    // The work region holds scratch first and the decode buffer WorkBufferSize bytes further on;
    // the getters are called once and their pointers kept.
    std::uint8_t* const region = symbol<std::uint8_t* (*)()>(module, "plainWorkRegion")();
    return {.blockInput = symbol<std::uint8_t* (*)()>(module, "plainBlockInput")(),
            .scratch = region,
            .decode = region + WorkBufferSize,
            .lz = symbol<const LzState* (*)()>(module, "plainLz")(),
            .useVectorCode = symbol<bool* (*)()>(module, "plainUseVectorCode")(),
            .useWideVectorCode = symbol<bool* (*)()>(module, "plainUseWideVectorCode")(),
            .lzExpand = symbol<std::int32_t (*)(std::int32_t)>(module, "plainLzExpand"),
            .reconstructPrelude =
                symbol<std::int32_t (*)(std::int32_t)>(module, "plainReconstructPrelude"),
            .pack = symbol<void (*)(std::int32_t, std::int32_t)>(module, "plainPack")};
}

#endif
