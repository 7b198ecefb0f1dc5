/*
 * Prints the catalogue's visible tracks three to a line, each with its number.
 */
#include "driver/track_list.h"

#include "platform/console.h"

void printTrackList() {
    std::array<bool, CatalogueRows> all{};
    all.fill(true);
    printListedTracks(all);
}

void printListedTracks(const std::array<bool, CatalogueRows>& listed) {
    std::int32_t number = 0;
    std::int32_t printed = 0;
    for (const TrackEntry& row : TrackCatalogue) {
        // Hidden rows leave number unchanged, so track numbers count only visible rows.
        if (row.hidden != 0) {
            continue;
        }
        if (listed[static_cast<std::size_t>(number)]) {
            if (printed % 3 == 0 && printed != 0) {
                printMessage("\n");
            }
            printMessage("%2d. %-21s ", number, row.title);
            ++printed;
        }
        ++number;
    }
}
