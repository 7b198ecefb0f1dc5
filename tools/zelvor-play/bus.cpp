/*
 * Publishes the player on the user's D-Bus as an MPRIS media player, so desktop panels can show
 * the track heard and control it. busOpen computes the bundle's file URL, registers the root and
 * player vtables at the MPRIS object path and takes a bus name; the main loop then asks
 * busPollDescriptor for a descriptor and timeout, calls busProcessOne while it reports work, and
 * passes the player's change bits to busAnnounce. Handlers forward to the player's functions and
 * convert between frames and MPRIS microseconds. A bus failure closes the connection, after which
 * every entry point returns early and playback carries on.
 */
#include "tools/zelvor-play/bus.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/player.h"

namespace {

// Null whenever there is no connection; each public function checks it first.
sd_bus* Bus = nullptr;
// These slots hold the two vtable registrations; releasing them removes the interfaces.
sd_bus_slot* RootSlot = nullptr;
sd_bus_slot* PlayerSlot = nullptr;

constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
// With flags 0 a request for this name fails rather than queues when another process holds it,
// which sends busOpen to its instance name.
constexpr const char* BusName = "org.mpris.MediaPlayer2.zelvorplay";
// Track ids lie under the player's own path (MPRIS keeps /org/mpris for
// itself), one per position in the queue, so a track queued twice has two.
constexpr const char* TrackPathPrefix = "/org/zelvor/play/track/";
constexpr const char* Album = "Zelvor Soundtrack";
// The soundtrack's artist, as panels show it: the game's own name.
constexpr const char* Artist = "Zelvor";

constexpr std::int64_t MicrosecondsPerSecond = 1000000;

// Set once in busOpen and returned as xesam:url for every track, since all tracks come from the
// one bundle.
std::string BundleUrl;

// Truncating: SampleRate frames give 1000000, and one frame gives 1000000 / SampleRate rounded
// down. Multiplying before dividing keeps the fraction.
std::int64_t microseconds(std::int64_t frames) {
    return frames * MicrosecondsPerSecond / SampleRate;
}

// Whole seconds and the rest apart: micro * SampleRate would overflow for
// offsets a caller may send (up to INT64_MAX).
std::int64_t framesOf(std::int64_t micro) {
    // Truncating division keeps the sign in both parts: 2500000 gives 2 * rate + 500000 * rate /
    // 1000000, two and a half seconds of frames, and -2500000 gives its negative.
    const std::int64_t rate = SampleRate;
    return micro / MicrosecondsPerSecond * rate +
           micro % MicrosecondsPerSecond * rate / MicrosecondsPerSecond;
}

// Built from the slot's queue position, not its track number; onSetPosition compares a caller's id
// against this string.
std::string trackPath(std::int32_t slot) {
    return TrackPathPrefix + std::to_string(queuePositionOfSlot(slot));
}

// A file:// URL of path made absolute, every byte but the unreserved ones
// and the slashes percent-escaped.
std::string fileUrl(const std::string& path) {
    std::error_code failure;
    // If the absolute path can't be formed, the path is used as given; otherwise '.' and '..'
    // parts are folded away.
    std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    const std::string full = failure ? path : absolute.lexically_normal().string();
    std::string url = "file://";
    // Bytes are escaped one at a time, so a multibyte UTF-8 letter such as 'é' becomes %C3%A9 and
    // a space becomes %20.
    for (const char c : full) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || std::strchr("-._~/", c) != nullptr) {
            url += c;
        } else {
            char escaped[4];
            // Three characters and the terminator fill escaped exactly.
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        }
    }
    return url;
}

// LoopMode::None and any value outside the enum both fall through to "None"; these are the MPRIS
// LoopStatus strings that setLoopStatus matches against.
const char* loopName(LoopMode mode) {
    switch (mode) {
    case LoopMode::Track:
        return "Track";
    case LoopMode::Playlist:
        return "Playlist";
    case LoopMode::None:
        break;
    }
    return "None";
}

// Methods: each does what its name says to the player and replies empty.
int onNext(sd_bus_message* call, void*, sd_bus_error*) {
    nextTrack();
    return sd_bus_reply_method_return(call, "");
}
int onPrevious(sd_bus_message* call, void*, sd_bus_error*) {
    previousTrack();
    return sd_bus_reply_method_return(call, "");
}
int onPause(sd_bus_message* call, void*, sd_bus_error*) {
    pausePlaying();
    return sd_bus_reply_method_return(call, "");
}
int onPlayPause(sd_bus_message* call, void*, sd_bus_error*) {
    playOrPause();
    return sd_bus_reply_method_return(call, "");
}
int onStop(sd_bus_message* call, void*, sd_bus_error*) {
    stopPlaying();
    return sd_bus_reply_method_return(call, "");
}
int onPlay(sd_bus_message* call, void*, sd_bus_error*) {
    resumePlaying();
    return sd_bus_reply_method_return(call, "");
}
int onQuit(sd_bus_message* call, void*, sd_bus_error*) {
    quitPlaying();
    return sd_bus_reply_method_return(call, "");
}
// Nothing is shown, so Raise succeeds doing nothing, matching CanRaise false.
int onRaise(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}
// The offset is relative and in microseconds; a negative one moves back. A read failure is
// returned as is, which sd-bus turns into an error reply.
int onSeek(sd_bus_message* call, void*, sd_bus_error*) {
    std::int64_t offset = 0;
    const int failure = sd_bus_message_read(call, "x", &offset);
    if (failure < 0) {
        return failure;
    }
    seekBy(framesOf(offset));
    return sd_bus_reply_method_return(call, "");
}
int onSetPosition(sd_bus_message* call, void*, sd_bus_error*) {
    const char* track = nullptr;
    std::int64_t position = 0;
    const int failure = sd_bus_message_read(call, "ox", &track, &position);
    if (failure < 0) {
        return failure;
    }
    // Only for the track heard; a stale track id, or a position outside
    // the track, is ignored, as MPRIS asks.
    const std::int32_t slot = heardSlot();
    // The id is compared as a string with the heard slot's path; a position equal to the track's
    // length is still accepted.
    if (slot >= 0 && trackPath(slot) == track && position >= 0 &&
        position <= microseconds(framesOfSlot(slot))) {
        seekTo(slot, framesOf(position));
    }
    return sd_bus_reply_method_return(call, "");
}
// sd_bus_error_set returns a negative errno for the named error, so the caller receives
// NotSupported.
int onOpenUri(sd_bus_message*, void*, sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "zelvor-play plays its bundle only");
}

int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
            sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}
int getFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}
int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "Zelvor Soundtrack player");
}
int getNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    // An empty string array: type "as" with a count of 0.
    return sd_bus_message_append(reply, "as", 0);
}
int getVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
    return sd_bus_message_append(reply, "d", volume());
}
int setVolumeProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
                      sd_bus_error* error) {
    double level = 0;
    const int failure = sd_bus_message_read(value, "d", &level);
    if (failure < 0) {
        return failure;
    }
    // NaN is refused because it compares false with every bound; every other value goes to
    // setVolume.
    if (std::isnan(level)) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                "Volume takes a number from 0.0 to 1.0, not NaN");
    }
    setVolume(level);
    // Returning 0 is how an sd-bus property setter reports success.
    return 0;
}
int getLoopStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "s", loopName(loopMode()));
}
int setLoopStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
                  sd_bus_error* error) {
    const char* name = nullptr;
    const int failure = sd_bus_message_read(value, "s", &name);
    if (failure < 0) {
        return failure;
    }
    // Names are matched exactly and case-sensitively, so "track" is refused with InvalidArgs.
    for (const LoopMode mode : {LoopMode::None, LoopMode::Track, LoopMode::Playlist}) {
        if (std::strcmp(name, loopName(mode)) == 0) {
            setLoopMode(mode);
            return 0;
        }
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                             "LoopStatus is None, Track or Playlist, not '%s'", name);
}
int getShuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    return sd_bus_message_append(reply, "b", shuffled() ? 1 : 0);
}
int setShuffleProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
                       sd_bus_error*) {
    // sd-bus reads a D-Bus boolean into an int.
    int on = 0;
    const int failure = sd_bus_message_read(value, "b", &on);
    if (failure < 0) {
        return failure;
    }
    setShuffle(on != 0);
    return 0;
}
int getOne(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
           sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 1.0);
}
int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
    // Any state other than Playing and Paused is reported as Stopped.
    const PlayState state = playState();
    return sd_bus_message_append(reply, "s",
                                 state == PlayState::Playing  ? "Playing"
                                 : state == PlayState::Paused ? "Paused"
                                                              : "Stopped");
}
int getCanGoNext(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "b", hasNextTrack() ? 1 : 0);
}
int getCanGoPrevious(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "b", hasPreviousTrack() ? 1 : 0);
}
// Position is computed on each Get and never announced (its flags are 0), so clients poll it;
// playerFollow runs before the heard frame is read, and with nothing heard the answer is 0.
int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    playerFollow();
    return sd_bus_message_append(reply, "x", heardSlot() >= 0 ? microseconds(heardFrame()) : 0);
}

// Writes one {sv} dictionary entry: the key, then a variant holding one basic value of type
// type[0], read through value, which must point at that type (a C string for 's' and 'o'). Each
// step runs only if those before succeeded, and the first negative code is returned.
int appendEntry(sd_bus_message* reply, const char* key, const char* type, const void* value) {
    int failure = sd_bus_message_open_container(reply, 'e', "sv");
    if (failure >= 0) {
        failure = sd_bus_message_append(reply, "s", key);
    }
    if (failure >= 0) {
        failure = sd_bus_message_open_container(reply, 'v', type);
    }
    if (failure >= 0) {
        failure = sd_bus_message_append_basic(reply, type[0], value);
    }
    if (failure >= 0) {
        failure = sd_bus_message_close_container(reply);
    }
    if (failure >= 0) {
        failure = sd_bus_message_close_container(reply);
    }
    return failure;
}

// Like appendEntry, but the variant holds a one-element string array; sd_bus_message_append opens
// and closes the variant itself.
int appendStrings(sd_bus_message* reply, const char* key, const char* value) {
    int failure = sd_bus_message_open_container(reply, 'e', "sv");
    if (failure >= 0) {
        failure = sd_bus_message_append(reply, "s", key);
    }
    if (failure >= 0) {
        failure = sd_bus_message_append(reply, "v", "as", 1, value);
    }
    if (failure >= 0) {
        failure = sd_bus_message_close_container(reply);
    }
    return failure;
}

int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    // The dictionary is opened even when nothing is heard, so clients then get an empty Metadata.
    int failure = sd_bus_message_open_container(reply, 'a', "{sv}");
    const std::int32_t slot = heardSlot();
    if (failure >= 0 && slot >= 0) {
        const std::string path = trackPath(slot);
        const std::int64_t length = microseconds(framesOfSlot(slot));
        // numberOfSlot counts from 0 and xesam:trackNumber from 1: track 0 is reported as 1.
        const std::int32_t trackNumber = numberOfSlot(slot) + 1;
        failure = appendEntry(reply, "mpris:trackid", "o", path.c_str());
        if (failure >= 0) {
            // appendEntry reads through a pointer, so length and trackNumber go by address while
            // strings go as their own pointers.
            failure = appendEntry(reply, "mpris:length", "x", &length);
        }
        if (failure >= 0) {
            failure = appendEntry(reply, "xesam:title", "s", titleOfSlot(slot));
        }
        if (failure >= 0) {
            failure = appendEntry(reply, "xesam:album", "s", Album);
        }
        if (failure >= 0) {
            failure = appendStrings(reply, "xesam:artist", Artist);
        }
        if (failure >= 0) {
            failure = appendStrings(reply, "xesam:albumArtist", Artist);
        }
        if (failure >= 0) {
            failure = appendEntry(reply, "xesam:trackNumber", "i", &trackNumber);
        }
        if (failure >= 0) {
            failure = appendEntry(reply, "xesam:url", "s", BundleUrl.c_str());
        }
    }
    if (failure >= 0) {
        failure = sd_bus_message_close_container(reply);
    }
    return failure;
}

// Properties marked CONST are cached by clients and never announced; every property of the root
// interface is one.
const sd_bus_vtable RootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", onRaise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", onQuit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getNoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getNoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// EMITS_CHANGE properties must be announced through busAnnounce when they change, or clients keep
// the old value; Position has no flag and is polled instead.
const sd_bus_vtable PlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", onNext, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", onPrevious, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", onPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", onPlayPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", onStop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", onPlay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", onSeek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", onSetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", onOpenUri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getStatus, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Rate", "d", getOne, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", getVolume, setVolumeProperty, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", getLoopStatus, setLoopStatus, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", getShuffle, setShuffleProperty, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MinimumRate", "d", getOne, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", getOne, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Position", "x", getPosition, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", getCanGoNext, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanGoPrevious", "b", getCanGoPrevious, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanPlay", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

} // namespace

void busOpen() {
    BundleUrl = fileUrl(playOptions().bundle);
    // BundleUrl is set before connecting, even when no bus follows; without a user bus the player
    // runs without MPRIS.
    if (sd_bus_open_user(&Bus) < 0) {
        Bus = nullptr;
        return;
    }
    // A second player takes a name of its own, as MPRIS allows.
    const std::string second = std::string(BusName) + ".instance" + std::to_string(getpid());
    // The vtables go in before the name is taken, so the object answers as soon as clients see the
    // name. Any failure closes the connection again.
    if (sd_bus_add_object_vtable(Bus, &RootSlot, ObjectPath, RootInterface, RootTable, nullptr) <
            0 ||
        sd_bus_add_object_vtable(Bus, &PlayerSlot, ObjectPath, PlayerInterface, PlayerTable,
                                 nullptr) < 0 ||
        (sd_bus_request_name(Bus, BusName, 0) < 0 &&
         sd_bus_request_name(Bus, second.c_str(), 0) < 0)) {
        busClose();
    }
}

void busClose() {
    if (Bus == nullptr) {
        return;
    }
    // Pending messages are flushed before the vtables are unregistered, so a last announcement
    // still goes out.
    sd_bus_flush(Bus);
    sd_bus_slot_unref(RootSlot);
    sd_bus_slot_unref(PlayerSlot);
    // With the slots and the bus null, a second busClose or any later bus call returns at once.
    RootSlot = PlayerSlot = nullptr;
    sd_bus_flush_close_unref(Bus);
    Bus = nullptr;
}

bool busPollDescriptor(pollfd& fd, int& timeout) {
    if (Bus == nullptr) {
        return false;
    }
    // The events sd-bus waits for change with its state, so they are asked for before each poll; a
    // negative result means the connection is gone.
    const int events = sd_bus_get_events(Bus);
    if (events < 0) {
        busClose();
        return false;
    }
    fd = {sd_bus_get_fd(Bus), static_cast<short>(events), 0};
    std::uint64_t until = 0;
    // The timeout is an absolute CLOCK_MONOTONIC time in microseconds, UINT64_MAX for none. The
    // rest is rounded up to whole milliseconds so poll does not wake early: 1500 µs left gives 2
    // ms, and a passed deadline gives 0.
    if (sd_bus_get_timeout(Bus, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowMicro = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        const std::uint64_t wait = until > nowMicro ? (until - nowMicro + 999) / 1000 : 0;
        // timeout is only ever shortened; -1, meaning wait forever, casts to UINT64_MAX and so is
        // always replaced.
        if (wait < static_cast<std::uint64_t>(timeout)) {
            timeout = static_cast<int>(wait);
        }
    }
    return true;
}

bool busProcessOne() {
    if (Bus == nullptr) {
        return false;
    }
    // sd_bus_process handles at most one message per call: a positive result tells the caller to
    // call again before polling.
    const int done = sd_bus_process(Bus, nullptr);
    if (done < 0) {
        // The bus went away: play on without it.
        busClose();
        return false;
    }
    return done > 0;
}

void busAnnounce(unsigned changes) {
    if (Bus == nullptr) {
        return;
    }
    // Eight value-initialised slots for at most seven names, so the list always ends in the null
    // pointer the strv call needs.
    std::array<const char*, 8> names{};
    std::size_t count = 0;
    const auto name = [&](unsigned change, const char* property) {
        if ((changes & change) != 0) {
            names[count++] = property;
        }
    };
    name(ChangedStatus, "PlaybackStatus");
    name(ChangedTrack, "Metadata");
    // One change bit covers both navigation properties.
    name(ChangedCanGo, "CanGoNext");
    name(ChangedCanGo, "CanGoPrevious");
    name(ChangedVolume, "Volume");
    name(ChangedLoop, "LoopStatus");
    name(ChangedShuffle, "Shuffle");
    if (count > 0) {
        sd_bus_emit_properties_changed_strv(Bus, ObjectPath, PlayerInterface,
                                            const_cast<char**>(names.data()));
    }
    // Seeked carries the new position in microseconds and is sent only while a track is heard.
    if ((changes & ChangedSeeked) != 0 && heardSlot() >= 0) {
        sd_bus_emit_signal(Bus, ObjectPath, PlayerInterface, "Seeked", "x",
                           microseconds(heardFrame()));
    }
}
