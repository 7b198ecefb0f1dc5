#include "tests/play/play_support.h"

#include <stdexcept>

PlayBundle makePlayBundle(const std::string& directory, const std::vector<double>& seconds) {
    PlayBundle bundle;
    bundle.path = directory + "/zelvormusic.bun";
    writeRows(bundle.path, {{0, encodedPiece(1, seconds.at(0))},
                            {1, encodedPiece(2, seconds.at(1))},
                            {2, encodedPiece(3, seconds.at(2))}});
    const std::string folder = directory + "/exported";
    const ProgramRun run =
        runExporter({"export", bundle.path, "0", "1", "2", "-o", folder, "--format", "wav"});
    if (run.status != 0) {
        throw std::runtime_error("export failed: " + run.err);
    }
    for (const char* name :
         {"00 Abbey (Cloister).wav", "01 Abbey (Crypt).wav", "02 Abbey (Bells).wav"}) {
        const AudioFile audio = readAudio(folder + "/" + name);
        if (!audio.opened) {
            throw std::runtime_error(std::string("cannot read ") + name);
        }
        bundle.tracks.push_back(audio.samples);
    }
    return bundle;
}

ProgramRun runPlayer(const std::vector<std::string>& arguments, const std::string& capture,
                     const std::vector<std::string>& environment) {
    // The first setting of a name counts: the caller's come first.
    std::vector<std::string> settings = environment;
    settings.insert(settings.end(),
                    {"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture});
    return runProgram(ZELVOR_PLAY, arguments, {settings, 60});
}

Samples joined(const std::vector<Samples>& pieces) {
    Samples all;
    for (const Samples& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}
