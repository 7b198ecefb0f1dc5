/*
 * Maps each AudioFormat to its name, file extension, libsndfile format code, file sample rate and
 * quality scale, then checks and applies a quality value. formatNamed inverts formatName by trying
 * each format in turn, so both must know the same five names. A quality is meant to pass
 * qualityProblem against qualityScale first; applyQuality then turns it into libsndfile's 0-to-1
 * compression level on an open file.
 */
#include "tools/zelvor-export/formats.h"

#include <cmath>
#include <cstdio>

const char* formatName(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav:
        return "wav";
    case AudioFormat::Flac:
        return "flac";
    case AudioFormat::Opus:
        return "opus";
    case AudioFormat::Mp3:
        return "mp3";
    case AudioFormat::Ogg:
        return "ogg";
    }
    // Reached only for a value outside the enumerators; like the other switches here, it falls
    // back to FLAC.
    return "flac";
}

std::optional<AudioFormat> formatNamed(std::string_view name) {
    for (const AudioFormat format : {AudioFormat::Wav, AudioFormat::Flac, AudioFormat::Opus,
                                     AudioFormat::Mp3, AudioFormat::Ogg}) {
        // Exact, case-sensitive match: "FLAC" or an unknown name ends in nullopt.
        if (name == formatName(format)) {
            return format;
        }
    }
    return std::nullopt;
}

const char* formatExtension(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav:
        return ".wav";
    case AudioFormat::Flac:
        return ".flac";
    case AudioFormat::Opus:
        return ".opus";
    case AudioFormat::Mp3:
        return ".mp3";
    case AudioFormat::Ogg:
        return ".ogg";
    }
    return ".flac";
}

int sndfileFormat(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioFormat::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case AudioFormat::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
}

std::int32_t fileRate(AudioFormat format) {
    return format == AudioFormat::Opus ? OpusRate : SampleRate;
}

bool isLossy(AudioFormat format) {
    return format == AudioFormat::Opus || format == AudioFormat::Mp3 || format == AudioFormat::Ogg;
}

QualityScale qualityScale(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav:
        return {};
    case AudioFormat::Flac:
        // Fields in order: exists, lowest, highest, standard, whole, meaning; Opus, for one, runs
        // 12 to 512 with 96 by default and allows fractions.
        return {true, 0, 8, 5, true, "compression level, 8 smallest; always lossless"};
    case AudioFormat::Opus:
        return {true, 12, 512, 96, false, "bitrate in kbit/s"};
    case AudioFormat::Mp3:
        return {true, 0, 9, 2, false, "LAME VBR quality (lame -V), 0 best"};
    case AudioFormat::Ogg:
        return {true, 0, 10, 5, false, "Vorbis quality (oggenc -q), 10 best"};
    }
    return {};
}

std::string qualityProblem(AudioFormat format, double quality) {
    const QualityScale scale = qualityScale(format);
    if (!scale.exists) {
        return std::string("--quality has no meaning for ") + formatName(format);
    }
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", scale.lowest, scale.highest);
    // Written as a negated range test so that a NaN quality is rejected too; with whole set, 5.5
    // fails for FLAC but passes for Ogg.
    if (!(quality >= scale.lowest && quality <= scale.highest) ||
        (scale.whole && quality != std::floor(quality))) {
        return std::string("--quality for ") + formatName(format) + " must be " +
               (scale.whole ? "a whole number " : "") + "from " + range + " (" + scale.meaning +
               ")";
    }
    return "";
}

bool applyQuality(SNDFILE* file, AudioFormat format, double quality, std::string& error) {
    // libsndfile's setting runs from 0 (best, largest) to 1 (smallest).
    double level = 0;
    switch (format) {
    case AudioFormat::Wav:
        return true;
    case AudioFormat::Flac:
        // FLAC level 8 gives 1 and level 0 gives 0, so the smallest file maps to libsndfile's
        // smallest.
        level = quality / 8;
        break;
    case AudioFormat::Ogg:
        // Reversed: Vorbis quality 10 (best) gives 0 and quality 5 gives 0.5.
        level = 1 - quality / 10;
        break;
    case AudioFormat::Mp3: {
        // Variable bitrate first: the level means the VBR quality only then.
        int mode = SF_BITRATE_MODE_VARIABLE;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        // LAME's 0-best order already matches; -V 2 gives 0.2.
        level = quality / 10;
        break;
    }
    case AudioFormat::Opus: {
        // libsndfile spends (1 - level) * 250 + 6 kbit/s on each channel.
        const double perChannel = quality / ExportChannels;
        // Inverts that formula: at 48 kbit/s per channel the level is 1 - 42/250 = 0.832.
        level = 1 - (perChannel - 6) / 250;
        break;
    }
    }
    // The one setting call every format but WAV reaches; its refusal message carries libsndfile's
    // own reason.
    if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) {
        error = std::string("the ") + formatName(format) + " encoder refused quality " +
                std::to_string(quality) + ": " + sf_strerror(file);
        return false;
    }
    return true;
}
