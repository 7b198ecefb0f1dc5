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
