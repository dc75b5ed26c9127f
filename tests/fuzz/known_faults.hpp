// Faults the fuzz targets find that are already reported and being fixed. While
// a line below stands, the targets keep the inputs that reach that fault out of
// what they assert (each use is marked with the macro's name), so the runs in
// CI stay green meanwhile; everything else is asserted as it should be.
//
// Remove a line when its fault's fix lands: the targets then assert the sound
// behaviour for those inputs too, and the short runs check the fix.
#pragma once

// None at present.
