// Filebase loader: reads the .DAT/.DMP pair front to back and builds the
// shared image inside the current shared object, placing every record and
// blob with the bump allocator smalloc.
#pragma once

#include "image.h"
#include "shm.h"

#include <cstdint>
#include <cstddef>

// Base path of the filebase, without extension; default "filebase".
extern const char *filebasename;

// The current shared object and its allocator state. smemnext and
// smemcommit start at smemptr; smemcommit stays on a boundary of the
// object's page (smemshm.page: 4 KiB, or 2 MiB where /dev/shm gives huge
// pages).
extern shmobject smemshm;
extern char *smemptr;
extern int32_t smemalloc;       // bytes the allocator may hand out
extern char *smemnext;          // next free byte
extern char *smemcommit;        // first byte not yet committed
extern imageheader *smeminfo;   // header of the current object (== smemptr)

// What the last load built.
extern arearecord *arealist;
extern filenode *filelist;
extern int32_t numareas;
extern int32_t numfiles;   // file records plus head nodes

// Why the last load failed (nullptr after a complete one).
extern const char *loadfailure;

// Set while a failed load must not end the process (the server builds a new
// image beside one it serves): a page that cannot be committed then fails
// the load, with loadfailure LOADNOROOM, instead of ending the process.
extern bool loadmayfail;
extern const char LOADNOROOM[];

// Progress dots while loading; fixed at build time.
constexpr bool showprogress = false;

// Bytes read from a filebase file at once.
constexpr size_t FILEBASEBLOCK = 1 << 20;

// One filebase file as the loader reads it, front to back: blocks of up to
// size bytes read from fd into buf; or the whole file already in buf with fd
// -1 (the fuzzing entry). The loader never writes into buf then.
struct fbstream {
    int fd;
    unsigned char *buf;
    size_t size;   // what buf can hold
    size_t pos;    // next byte to take
    size_t len;    // end of the bytes buf holds
};

// Whether the files being loaded changed since they were measured for the
// object (set by the server; nullptr: never asked).
extern int (*filebasechanged)();

// size fresh bytes of the object, not cleared. When the object is too small
// or a page cannot be committed it writes the log line and ends the process
// with exit code 1; only when the object is too small because the files
// changed during the load (filebasechanged), or a page cannot be committed
// while loadmayfail is set, it fails that load instead: nullptr, with
// loadfailure set, and nothing taken.
char *smalloc(int32_t size);

// Read the next blob entry of dmp and store its address (0 for an empty
// one) into the 32-bit pointer field at field. 1 when read completely,
// 0 when its length or bytes are missing (the blob then holds zeros past
// what the file had) or the length is negative.
int getdump(fbstream *dmp, void *field);

// Load filebasename + ".DAT"/".DMP" into the current object (header
// already taken). 1 when complete, 0 otherwise; arealist, filelist,
// numareas and numfiles describe what was built either way.
int getfilebase();

// The load from two open descriptors, from their start (what getfilebase
// does after opening the files; a descriptor of -1 fails the load). *datused
// and *dmpused get the bytes it took from each (-1 if unknown), so that the
// caller can tell what was left. Either way the pages the load did not take
// are given back, so that the object holds exactly those up to smemcommit.
int loadfilebase(int datfd, int dmpfd, int64_t *datused, int64_t *dmpused);

// The load itself over two open files (what getfilebase does after
// opening them; also the fuzzing entry).
int readfilebase(fbstream *dat, fbstream *dmp);

// Create the object of size bytes under the name in force, set the
// allocator state and take the header (left with loading = 1 by
// shmcreate). 0 or an errno value from shmcreate.
int createimage(int32_t size);

// Free the current object and clear the allocator state.
void freeimage();

// The same in an object without a name (shmcreatenew), for a reload.
int createnewimage(int32_t size);

// Hand the current object over to the caller (who lets go of it) and clear
// the allocator state.
void takeimage(shmobject *into);
