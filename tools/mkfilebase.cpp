// mkfilebase: write a filebase (.DAT/.DMP pair) from a text description, or
// a synthetic one of a requested size for tests and benchmarks.
#include "fbwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char USAGE[] = "usage: mkfilebase DESCRIPTION.txt OUTBASE\n"
                     "       mkfilebase --synth AREAS FILES [BLOBAVG [EMPTYEVERY [SEED]]] OUTBASE\n"
                     "Writes OUTBASE.DAT and OUTBASE.DMP, each beside the old file and then renamed\n"
                     "over it, so that a running server loads the old or the new file whole.\n"
                     "The description lists areas, files\n"
                     "and their blobs line by line:\n"
                     "  version 8\n"
                     "  area word1=1 word2=0 flags=0x41\n"
                     "    blob1 \"General uploads\"\n"
                     "    file value1=1024 value2=0 value3=3 flags=0x01\n"
                     "      blob1 \"FILE.ZIP\"\n"
                     "--synth spreads FILES over AREAS, keeps every EMPTYEVERY-th area empty\n"
                     "(default 10, 0 for none) and draws blob lengths from 0 to 2*BLOBAVG\n"
                     "(default 50).\n";

// Parses a base-10 integer in [lo, hi]. It rejects an empty string or trailing characters and
// leaves *v untouched on failure.
bool number(const char *s, long long lo, long long hi, long long *v)
{
    char *end;
    long long n = strtoll(s, &end, 10);
    if (!*s || *end || n < lo || n > hi)
        return false;
    *v = n;
    return true;
}

int synth(int argc, char **argv)
{
    // The smallest form "mkfilebase --synth AREAS FILES OUT" has 5 words; adding BLOBAVG,
    // EMPTYEVERY and SEED makes up to 8.
    if (argc < 5 || argc > 8) {
        fputs(USAGE, stderr);
        return 2;
    }
    // Defaults for the optional values: blob average 50, an empty area every 10th, seed 1.
    long long v[5] = {0, 0, 50, 10, 1};
    // Each upper bound fits the field it is cast into below, so those casts cannot truncate.
    const long long hi[5] = {INT32_MAX, INT64_MAX, 16383, INT32_MAX, INT64_MAX};
    // Walks every word between --synth and the last one, which is OUTBASE. For "--synth 4 100
    // out", i runs over 2 and 3, filling v[0]=4 and v[1]=100 and keeping the defaults.
    for (int i = 2; i < argc - 1; i++)
        if (!number(argv[i], 0, hi[i - 2], &v[i - 2])) {
            fprintf(stderr, "mkfilebase: bad number '%s'\n", argv[i]);
            return 2;
        }
    fbsynth s;
    s.areas = static_cast<int32_t>(v[0]);
    s.files = v[1];
    s.blobavg = static_cast<int>(v[2]);
    s.emptyevery = static_cast<int>(v[3]);
    s.seed = static_cast<uint64_t>(v[4]);
    fbsynthstats st;
    std::string err;
    if (fbsynthwrite(s, argv[argc - 1], &st, &err) != 0) {
        fprintf(stderr, "mkfilebase: %s\n", err.c_str());
        return 1;
    }
    printf("%s: %d areas (%d empty), %lld files; .DAT %lld bytes, .DMP %lld bytes "
           "(%lld blob bytes, %lld empty blobs)\n",
           argv[argc - 1], s.areas, st.emptyareas, (long long)s.files, (long long)st.datbytes, (long long)st.dmpbytes,
           (long long)st.blobbytes, (long long)st.emptyblobs);
    return 0;
}

}   // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    // --synth is only recognised as the first argument.
    if (argc >= 2 && strcmp(argv[1], "--synth") == 0)
        return synth(argc, argv);
    // The description form takes exactly an input and an output base; a leading '-' on the input
    // is treated as bad usage, giving exit 2 as with synth.
    if (argc != 3 || argv[1][0] == '-') {
        fputs(USAGE, stderr);
        return 2;
    }
    // Read in binary and slurped whole, so the parser sees the bytes unchanged, line endings
    // included.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "mkfilebase: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    filebase fb;
    std::string err;
    // Parse errors name the description file; write errors come from the writer's own message.
    // Both exit 1.
    if (fbparse(text.str(), &fb, &err) != 0) {
        fprintf(stderr, "mkfilebase: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    if (fbwrite(fb, argv[2], &err) != 0) {
        fprintf(stderr, "mkfilebase: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
