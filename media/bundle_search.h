#pragma once
// Finding the bundle when none is named: on mounted media (a CD in its
// drive, a USB stick) and in the current folder.
#include <string>
#include <vector>

// Where a bundle was found, in the order searched: the current folder
// (itself, then the CD images in it), then each mounted medium: root/media/*
// and the folders in each, root/run/media/*/*, root/mnt itself and
// root/mnt/*, and the older CD mount points, in name order; then the CD
// drives that are not mounted (root/dev/cdrom, root/dev/sr*). A folder or
// drive reached again through a link, the bundle's own folder inside a
// place found, and the files a cue sheet found names are not listed again.
// root is "" for the system's own root.
std::vector<std::string> findBundleCandidates(const std::string& root = "");
