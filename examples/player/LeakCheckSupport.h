#pragma once

// In AddressSanitizer builds: keeps the GL driver libraries loaded until the
// process ends. Mesa unloads its driver with the last GL context, before the
// leak checker runs at exit, and the driver's own leftovers would then be
// reported from an unknown module, out of reach of the suppressions for
// system libraries. Call it while a GL context still exists. Does nothing in
// other builds.
void keepGlDriversLoadedForLeakCheck();
