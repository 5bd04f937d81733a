// Benchmark: what a session pays to use the filebase. A session attaching
// to the server's image (open, map, count in) and walking every node and
// blob, against the same process loading the filebase itself and walking
// its own copy. Both in one run, on the synthetic filebase (default 1,000
// areas, 1,000,000 files, blobs of about 50 bytes). Prints figures.
//
//   bench_attach [AREAS FILES BLOBAVG]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchsession.h"
#include "loader.h"

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv) {
    std::string base = benchfilebase(argc, argv);
    std::string name = "/mirovane-bench-attach-" + std::to_string(getpid());
    setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
    benchserver server;
    startserver(MIROVANE_PATH, base, &server);

    const int attachrounds = 7, loadrounds = 3;
    std::vector<double> attach, walk, total, load, ownwalk, owntotal, coldload;
    uint64_t shared = 0, own = 0;
    for (int i = 0; i < attachrounds; i++) {
        double a, w;
        shared = sessionattach(&a, &w);
        attach.push_back(a);
        walk.push_back(w);
        total.push_back(a + w);
    }
    stopserver(&server);
    for (int i = 0; i < loadrounds; i++) {
        double l, w;
        own = sessionload(base, name + "-own", &l, &w);
        freeimage();
        load.push_back(l);
        ownwalk.push_back(w);
        owntotal.push_back(l + w);
    }
    for (int i = 0; i < loadrounds; i++) {
        double l, w;
        if (evictfilebase(base) != 0)
            break;
        sessionload(base, name + "-own", &l, &w);
        freeimage();
        coldload.push_back(l);
    }

    printf("filebase: %s (synth-AREAS-FILES-BLOBAVG)\n", base.c_str());
    printf("session with the server   attach %8.2f ms  walk %8.2f ms  total %8.2f ms  (median of %d)\n",
           median(attach) * 1e3, median(walk) * 1e3, median(total) * 1e3, attachrounds);
    printf("session loading by itself load   %8.2f ms  walk %8.2f ms  total %8.2f ms  (median of %d)\n",
           median(load) * 1e3, median(ownwalk) * 1e3, median(owntotal) * 1e3, loadrounds);
    if (!coldload.empty())
        printf("the same load with both files evicted from the page cache first: %8.2f ms  (median of %zu)\n",
               median(coldload) * 1e3, coldload.size());
    printf("ratio own load / attach alone:       %6.0f x  (files cached)\n", median(load) / median(attach));
    printf("ratio own load / attach+walk:        %6.1f x  (files cached)\n", median(load) / median(total));
    printf("ratio own load+walk / attach+walk:   %6.1f x  (files cached)\n", median(owntotal) / median(total));
    if (!coldload.empty())
        printf("ratio own cold load / attach+walk:   %6.1f x  (files read from the disk)\n",
               median(coldload) / median(total));
    if (shared != own) {
        printf("checksums differ: %llx vs %llx\n", (unsigned long long)shared, (unsigned long long)own);
        return 1;
    }
    return 0;
}
