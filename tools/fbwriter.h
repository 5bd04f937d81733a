// Filebase writer: builds a .DAT/.DMP pair from a description held in
// memory, read from a plain text form, or generated at a requested size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fbfile {
    uint32_t value1 = 0, value2 = 0;
    uint16_t value3 = 0;
    uint8_t flags = 0;
    std::string blobs[3];
};

struct fbarea {
    uint16_t word1 = 0, word2 = 0;
    uint8_t flags = 0;
    std::string blobs[9];
    std::vector<fbfile> files;
};

struct filebase {
    int32_t version = 8;
    std::vector<fbarea> areas;
};

constexpr size_t FBMAXBLOB = 32767;

// The file contents; every blob must be at most FBMAXBLOB bytes.
std::string fbdatbytes(const filebase &fb);
std::string fbdmpbytes(const filebase &fb);

// Write base + ".DAT" and base + ".DMP". 0, or -1 with a message in err.
// Each file is written beside the old one and renamed over it, so a reader
// sees the old file or the new one, each whole.
int fbwrite(const filebase &fb, const std::string &base, std::string *err);

// The text form:
//   version 8                     (the only version the server reads)
//   area word1=1 word2=0 flags=0x41
//     blob1 "General uploads"
//     file value1=1024 value2=0x2f3a value3=3 flags=0x01
//       blob1 "FILE.ZIP"
// "blobN" lines belong to the area or file opened last; blobs left out are
// empty. Strings take the escapes \\ \" \n \t \r and \xHH. '#' starts a
// comment line. 0, or -1 with "line N: ..." in err.
int fbparse(const std::string &text, filebase *fb, std::string *err);
std::string fbdescribe(const filebase &fb);

// A synthetic filebase streamed to disk: files spread over the areas,
// every emptyevery-th area without files (0: none), blob lengths drawn
// uniformly from 0 to 2 * blobavg (so some are empty), contents printable.
struct fbsynth {
    int32_t areas = 10;
    int64_t files = 100;
    int blobavg = 50;
    int emptyevery = 10;
    uint64_t seed = 1;
};

struct fbsynthstats {
    int64_t datbytes = 0, dmpbytes = 0, blobbytes = 0, emptyblobs = 0;
    int32_t emptyareas = 0;
};

int fbsynthwrite(const fbsynth &s, const std::string &base, fbsynthstats *st, std::string *err);

// The same filebase in memory (for tests; keep it small).
filebase fbsynthesize(const fbsynth &s);
