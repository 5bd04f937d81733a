// Benchmark: what a session pays to use the filebase. A session attaching
// to the server's image (open, map, count in) and reading every area, node
// and blob byte, against the same with the whole object mapped read-write
// and not populated (how sessions attached before), and against a session
// loading the filebase itself with the same loader and walking its copy.
// The rounds interleave the three; ratios are taken round by round. On the
// synthetic filebase (default 1,000 areas, 1,000,000 files, blobs of about
// 50 bytes). Prints figures.
//
//   bench_attach [AREAS FILES BLOBAVG [ROUNDS]]     (default 1000 1000000 50 7)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchsession.h"
#include "loader.h"

int main(int argc, char **argv)
{
    std::string base = benchfilebase(argc, argv);
    int rounds = argc >= 5 ? std::max(5, atoi(argv[4])) : 7;
    std::string name = "/mirovane-bench-attach-" + std::to_string(getpid());
    setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
    benchserver server;
    startserver(MIROVANE_PATH, base, &server);

    std::vector<double> attach, walk, total, rwattach, rwwalk, rwtotal, load, ownwalk, owntotal;
    uint64_t shared = 0, rw = 0, own = 0;
    for (int i = 0; i < rounds; i++) {
        double a, w;
        shared = sessionattach(&a, &w);
        attach.push_back(a);
        walk.push_back(w);
        total.push_back(a + w);
        rw = sessionattachrw(&a, &w);
        rwattach.push_back(a);
        rwwalk.push_back(w);
        rwtotal.push_back(a + w);
        own = sessionload(base, name + "-own", &a, &w);
        freeimage();
        setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
        load.push_back(a);
        ownwalk.push_back(w);
        owntotal.push_back(a + w);
    }
    stopserver(&server);
    std::vector<double> coldload;
    for (int i = 0; i < 3; i++) {
        double l, w;
        if (evictfilebase(base) != 0)
            break;
        sessionload(base, name + "-own", &l, &w);
        freeimage();
        coldload.push_back(l);
    }

    printf("filebase: %s (synth-AREAS-FILES-BLOBAVG); %d CPUs\n", base.c_str(), cpusavailable());
    printf("\n%d interleaved rounds, milliseconds                          %8s %8s %8s\n", rounds, "min", "median",
           "max");
    printms("attach (open, map, populate, count in)", attach);
    printms("walk of every area, node and blob byte", walk);
    printms("attach + walk", total);
    printms("whole object read-write: attach", rwattach);
    printms("whole object read-write: walk", rwwalk);
    printms("whole object read-write: attach + walk", rwtotal);
    printms("own load with the same loader (files cached)", load);
    printms("walk of the own copy", ownwalk);
    printms("own load + walk", owntotal);
    if (!coldload.empty())
        printms("own load, both files evicted from the page cache first", coldload);
    printf("\nratios, round by round                                        %8s %8s %8s   goal\n", "min", "median",
           "max");
    printratio("(attach + walk) / (read-write attach + walk)", total, rwtotal, "<= 0.5");
    printratio("own load / (attach + walk)", load, total, "");
    printratio("(own load + walk) / (attach + walk)", owntotal, total, "");
    printratio("own load / attach alone", load, attach, "");
    if (shared != own || rw != own) {
        printf("checksums differ: %llx, %llx, %llx\n", (unsigned long long)shared, (unsigned long long)rw,
               (unsigned long long)own);
        return 1;
    }
    return 0;
}
