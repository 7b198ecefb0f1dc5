#pragma once
// Finding the bundle when none is named: on mounted media (a CD in its
// drive, a USB stick) and in the current folder.
#include <string>
#include <vector>

// Where a bundle was found, in the order searched: the current folder
// (itself, then the CD images in it), then each mounted medium under
// root/media/*/*, root/run/media/*/*, root/mnt/* and the usual CD mount
// points, in name order. root is "" for the system's own root.
std::vector<std::string> findBundleCandidates(const std::string& root = "");

// The tools' bundle argument is optional and comes before the tracks: when
// it names nothing and reads as a track number, it was the first of the
// tracks and is moved there, leaving bundle empty.
void takeTrackFromBundle(std::string& bundle, std::vector<std::string>& tracks);
// When bundle is empty, searches for it. The choice, and every candidate
// when there are several, is told on standard error, and the first is used.
// False, with a message on standard error, when none is found.
bool locateBundle(const char* program, std::string& bundle);
