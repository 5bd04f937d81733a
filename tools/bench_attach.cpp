// Benchmark: what a session pays to use the filebase. A session attaching
// to the server's image (open, map, count in) and reading every area, node
// and blob byte, against the same with the whole object mapped read-write
// and not populated (how sessions attached before), and against a session
// loading the filebase itself with the same loader and walking its copy.
// Also a session attaching to the same server's image on a huge-page tmpfs
// (a /dev/shm of the benchmark's own, where it can be made), whose 2 MiB
// pages take away most of the cost of a fresh mapping. The rounds
// interleave all four; ratios are taken round by round. On the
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
    bool huge = hugeshmready();
    std::string loadatstart = loadaverage();
    benchserver server, hserver;
    startserver(MIROVANE_PATH, base, &server);
    if (huge) {
        useshm(HUGESHM);
        startserver(MIROVANE_PATH, base, &hserver);
        useshm(DEFAULTSHM);
    }

    std::vector<double> attach, walk, total, rwattach, rwwalk, rwtotal, load, ownwalk, owntotal;
    std::vector<double> hattach, hwalk, htotal, rwread, hread;
    uint64_t shared = 0, rw = 0, own = 0, hshared = 0, words = 0, hwords = 0;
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
        rwread.push_back(readeverybyte(true, &words));
        if (huge) {
            useshm(HUGESHM);
            hshared = sessionattach(&a, &w);
            hread.push_back(readeverybyte(false, &hwords));
            useshm(DEFAULTSHM);
            hattach.push_back(a);
            hwalk.push_back(w);
            htotal.push_back(a + w);
        }
        own = sessionload(base, name + "-own", &a, &w);
        freeimage();
        setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
        load.push_back(a);
        ownwalk.push_back(w);
        owntotal.push_back(a + w);
    }
    stopserver(&server);
    if (huge)
        stopserver(&hserver);
    std::vector<double> coldload;
    for (int i = 0; i < 3; i++) {
        double l, w;
        if (evictfilebase(base) != 0)
            break;
        sessionload(base, name + "-own", &l, &w);
        freeimage();
        coldload.push_back(l);
    }

    printf("filebase: %s (synth-AREAS-FILES-BLOBAVG); %d CPUs; %s\n", base.c_str(), cpusavailable(),
           loadatstart.c_str());
    printf("\n%d interleaved rounds, milliseconds                          %8s %8s %8s\n", rounds, "min", "median",
           "max");
    printf(" default /dev/shm (4 KiB pages)\n");
    printms("attach (open, map, populate, count in)", attach);
    printms("walk of every area, node and blob byte", walk);
    printms("attach + walk", total);
    printms("whole object read-write: attach", rwattach);
    printms("whole object read-write: walk", rwwalk);
    printms("whole object read-write: attach + walk", rwtotal);
    printms("floor: whole object read-write, every byte read, no walk", rwread);
    printms("own load with the same loader (files cached)", load);
    printms("walk of the own copy", ownwalk);
    printms("own load + walk", owntotal);
    if (!coldload.empty())
        printms("own load, both files evicted from the page cache first", coldload);
    if (huge) {
        printf(" huge-page tmpfs (huge=within_size, 2 MiB pages)\n");
        printms("attach (open, map, populate, count in)", hattach);
        printms("walk of every area, node and blob byte", hwalk);
        printms("attach + walk", htotal);
        printms("floor: mapped, populated, every byte read, no walk", hread);
    }
    printf("\nratios, round by round                                        %8s %8s %8s   goal\n", "min", "median",
           "max");
    printratio("(attach + walk) / (read-write attach + walk)", total, rwtotal, "<= 0.5");
    if (huge) {
        printratio("huge pages: (attach + walk) / default read-write", htotal, rwtotal, "<= 0.25");
        printratio("huge pages: (attach + walk) / walk of the own copy", htotal, ownwalk, "");
        printratio("floor: huge pages, every byte read / default read-write walk", hread, rwtotal, "");
        printratio("floor: huge pages, every byte read / same, default read-write", hread, rwread, "");
    }
    printratio("own load / (attach + walk)", load, total, "");
    printratio("(own load + walk) / (attach + walk)", owntotal, total, "");
    printratio("own load / attach alone", load, attach, "");
    printf("%s\n", loadaverage().c_str());
    if (huge && hwords != words) {
        printf("the two reads of every byte differ: %llx, %llx\n", (unsigned long long)words,
               (unsigned long long)hwords);
        return 1;
    }
    if (shared != own || rw != own || (huge && hshared != own)) {
        printf("checksums differ: %llx, %llx, %llx, %llx\n", (unsigned long long)shared, (unsigned long long)rw,
               (unsigned long long)own, (unsigned long long)hshared);
        return 1;
    }
    return 0;
}
