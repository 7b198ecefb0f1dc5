#pragma once
// The player's device going away and coming back: it is looked for again
// now and then, and playing goes on from what was heard; given up on after
// a while.

// Looks for the device again; when it is back, plays on from what was heard.
void reopenDevice();
