#pragma once
// Reading a track back from a bundle that the encoder wrote: its header,
// block table and stored blocks, as they lie in the file.
#include <cstdint>
#include <string>
#include <vector>

struct StoredBlock {
    std::uint32_t offset; // from the track header
    std::uint32_t storedSize;
    std::uint32_t codec;
    std::vector<std::uint8_t> bytes;
};

// Reads the track at a catalogue row. False, with a message, when the row
// holds no "COMP" header, claims more blocks than a track may have or is cut
// short.
bool readTrack(const std::string& path, std::int32_t row, std::vector<StoredBlock>& blocks,
               std::string& error);
