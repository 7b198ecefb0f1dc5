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
// Handles whatever the bus has brought: calls into the player, replies.
void busProcess();

// Tells the bus's listeners what changed (the player's change flags), the
// new values with it: one PropertiesChanged for the properties, Seeked when
// the position jumped.
void busAnnounce(unsigned changes);
