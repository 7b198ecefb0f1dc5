#pragma once
// Waiting for one of several events and for the console at once, so that a
// wait that a key should end sleeps until something has happened instead of
// looking at the keys again and again.
#include "platform/win_types.h"

// Waits up to milliseconds until one of the events is signalled or the
// console stirs. Returns WAIT_OBJECT_0 plus the lowest signalled index,
// WAIT_OBJECT_0 plus count when the console stirred (keyWaiting() tells
// whether a key is there: a terminal brought back to the foreground or a
// key's release is none), WAIT_TIMEOUT or WAIT_FAILED.
DWORD waitForEventsOrKey(DWORD count, const HANDLE* events, DWORD milliseconds);
