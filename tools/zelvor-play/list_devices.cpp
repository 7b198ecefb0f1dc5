/*
 * Prints every ALSA PCM whose hint is marked for output or has no direction, its name on one line
 * and each line of its description indented beneath it, and returns whether it printed any.
 */
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/zelvor-play/pcm_output.h"

bool listPlaybackDevices() {
    void** hints = nullptr;
    // A card of -1 asks ALSA for the hints of every card.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) {
        return false;
    }
    bool any = false;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* const name = snd_device_name_get_hint(*hint, "NAME");
        char* const description = snd_device_name_get_hint(*hint, "DESC");
        char* const direction = snd_device_name_get_hint(*hint, "IOID");
        // No direction: both ways.
        if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0)) {
            any = true;
            std::printf("%s\n", name);
            // Descriptions come as lines; each is shown indented beneath the name.
            for (const char* line = description; line != nullptr && *line != '\0';) {
                const char* const end = std::strchr(line, '\n');
                // For "Foo\nBar" the first pass prints 3 characters and moves past the newline;
                // the second finds no newline, prints strlen's 3 and sets line to null, which ends
                // the loop.
                const int length = end != nullptr ? static_cast<int>(end - line)
                                                  : static_cast<int>(std::strlen(line));
                std::printf("    %.*s\n", length, line);
                line = end != nullptr ? end + 1 : nullptr;
            }
        }
        // Each hint string is allocated for the caller and is freed whether or not it was printed;
        // free of a null pointer does nothing.
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return any;
}
