// Loading of the vendor libraries from the add-in folder.
#ifndef RAZUZOZEDERAD_VENDORLOADING_H
#define RAZUZOZEDERAD_VENDORLOADING_H

// Loads the vendor libraries once per process: the DLL directory points at the add-in folder
// while the first call into the sync-data library brings it (and the scene SDK it needs) in,
// then it is restored. A failure raises the assertion failure and leaves the libraries to be
// loaded by the next call.
void LoadQLDllsOnce();

#endif  // RAZUZOZEDERAD_VENDORLOADING_H
