/*
 * Looks for the lost device again on the schedule kept in Device.loss. When the device is back,
 * playing goes on from the frame last worked out as heard. When reopenGivenUp says so, the player
 * quits.
 */
#include "tools/zelvor-play/device_loss.h"

#include <string>

#include "tools/zelvor-play/device_timeline.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/player_state.h"
#include "tools/zelvor-play/terminal.h"

DeviceState Device;

namespace {

using Clock = DeviceClock;

} // namespace

void reopenDevice() {
    const auto now = Clock::now();
    if (!reopenDue(Device.loss, now)) {
        return;
    }
    reopenTried(Device.loss, now);
    std::string error;
    if (pcmOpen(Queue.options.device, error)) {
        Device.lost = false;
        // No announce: the track heard plays on at the level it had.
        moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
        return;
    }
    if (reopenGivenUp(Device.loss, now)) {
        printMessage(pcmOutputName() + " has gone and did not come back");
        Playing.quit = true;
        Device.gone = true;
    }
}
