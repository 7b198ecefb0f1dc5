#pragma once
// The player's numbered list of the catalogue's tracks.
#include <array>

#include "bundle/catalogue.h"

// Prints the visible rows three to a line, without a final line feed.
void printTrackList();
// Prints the tracks whose number is marked in listed (indexed by track
// number) in the same way, each with its number.
void printListedTracks(const std::array<bool, CatalogueRows>& listed);
