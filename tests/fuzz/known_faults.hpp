// Faults the fuzz targets find that are already reported and being fixed. While
// a line below stands, the targets keep the inputs that reach that fault out of
// what they assert (each use is marked with the macro's name), so the runs in
// CI stay green meanwhile; everything else is asserted as it should be.
//
// Remove a line when its fault's fix lands: the targets then assert the sound
// behaviour for those inputs too, and the short runs check the fix.
#pragma once

// Installer: a hard link to a symbolic link deep in the tree puts the link's
// text at a place where it leads outside the extraction directory.
#define VARNO_KNOWN_FAULT_HARD_LINK_TO_SYMLINK 1

// Installer: clean-up removes by path, so a tree deeper than PATH_MAX stays.
#define VARNO_KNOWN_FAULT_DEEP_TREE_LEFT_BEHIND 1

// Single instance: a hand-off message of any size is read whole into memory.
#define VARNO_KNOWN_FAULT_HANDOFF_WITHOUT_CAP 1

// Window state: an unknown member holding an integer above 2^63-1 makes the
// reader discard the whole file.
#define VARNO_KNOWN_FAULT_STATE_HUGE_UNKNOWN_INTEGER 1

// Window state: writing many records takes time that grows with their square.
#define VARNO_KNOWN_FAULT_STATE_QUADRATIC_SAVE 1

// Manifest: a `pub_date` outside 1677-09-21 .. 2262-04-11 overflows the
// nanosecond clock (signed overflow).
#define VARNO_KNOWN_FAULT_PUB_DATE_OUTSIDE_CLOCK 1
