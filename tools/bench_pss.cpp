// Benchmark: memory of eight sessions. Eight session processes attached to
// the server's image at once (each has walked all of it), against eight
// sessions that each loaded the filebase themselves: the sum of their
// proportional set sizes (PSS), in one run, on the synthetic filebase
// (default 1,000 areas, 1,000,000 files, blobs of about 50 bytes).
//
//   bench_pss [AREAS FILES BLOBAVG]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "benchsession.h"
#include "loader.h"

namespace {

const int SESSIONS = 8;

// Runs SESSIONS children that each do their part and then hold still until
// the parent has measured them; returns the sum of their PSS in KiB, and
// the PSS of also (if not -1) at the same moment in *alsopss.
long measuresessions(const std::string &base, bool own, pid_t also, long *alsopss)
{
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        perror("bench_pss: pipe");
        exit(1);
    }
    std::vector<pid_t> kids;
    for (int i = 0; i < SESSIONS; i++) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("bench_pss: fork");
            exit(1);
        }
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            double a, w;
            imageclient c{};
            if (own)
                sessionload(base, "/mirovane-bench-pss-" + std::to_string(getpid()), &a, &w);
            else
                sessionattach(&a, &w, &c);
            char x = 'r';
            if (write(ready[1], &x, 1) != 1)
                _exit(1);
            while (read(go[0], &x, 1) > 0) {
            }
            if (own)
                freeimage();
            else
                clientclose(&c);
            _exit(0);
        }
        kids.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    char x;
    for (int i = 0; i < SESSIONS; i++)
        if (read(ready[0], &x, 1) != 1) {
            fprintf(stderr, "bench_pss: a session failed\n");
            exit(1);
        }
    long sum = 0;
    for (pid_t pid : kids)
        sum += psskib(pid);
    if (also != -1)
        *alsopss = psskib(also);
    close(go[1]);
    close(ready[0]);
    for (pid_t pid : kids)
        waitpid(pid, nullptr, 0);
    return sum;
}

}   // namespace

int main(int argc, char **argv)
{
    std::string base = benchfilebase(argc, argv);
    setenv("MIROVANE_SHM_NAME", ("/mirovane-bench-pss-" + std::to_string(getpid())).c_str(), 1);
    benchserver server;
    startserver(MIROVANE_PATH, base, &server);
    long serverpss = 0, unused;
    long clients = measuresessions(base, false, server.pid, &serverpss);
    stopserver(&server);
    long loads = measuresessions(base, true, -1, &unused);

    printf("filebase: %s (synth-AREAS-FILES-BLOBAVG)\n", base.c_str());
    printf("%d sessions attached to the server's image: PSS %8.1f MiB, the server meanwhile %.1f MiB\n", SESSIONS,
           clients / 1024.0, serverpss / 1024.0);
    printf("%d sessions each loading the filebase:     PSS %8.1f MiB\n", SESSIONS, loads / 1024.0);
    printf("ratio separate loads / attached sessions + server: %.1f x\n",
           (double)loads / (double)(clients + serverpss));
    return 0;
}
