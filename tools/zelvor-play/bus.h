#pragma once
// MPRIS 2 on the session bus (org.mpris.MediaPlayer2.zelvorplay), so that
// desktop media keys and panels drive the player: it calls the player and
// reads it, and is told by the program's loop what changed. Without a
// session bus every call here does nothing.
#include <poll.h>

void busOpen();
void busClose();
// The bus's descriptor for the loop's poll(), with timeout lowered to when
// the bus wants to be called again; false when there is no bus.
bool busPollDescriptor(pollfd& fd, int& timeout);
// Handles one thing the bus has brought (a call into the player and its
// reply); true when it did, and more may be waiting. The caller tells the
// changes after each, so that every call's changes are announced on their
// own, before the next call is taken.
bool busProcessOne();

// Tells the bus's listeners what changed (the player's change flags), the
// new values with it: one PropertiesChanged for the properties, Seeked when
// the position jumped.
void busAnnounce(unsigned changes);
