// Key input figures: CPU time a script spends waiting for a key (on the
// console and on a port), the time from a key's last byte to RXGETCHAR
// returning, and the system calls of a port key and of an output piece
// (strace counting them over whole runs of two lengths). Runs real regina
// scripts with the library built here.
//
//   keysbench [wait seconds, default 10] [latency rounds, default 20]
#include "rexx.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

static double nowsec()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Starts body with its keys on a port (a socketpair) or on a pty console.
static rexxproc startkeys(bool port, const std::string &body)
{
    rexxopts o;
    if (port)
        o.port = 5;
    else
        o.console = PTY;
    return startrexx(body, o);
}

// Runs a script that says READY and then reads one key with the call read
// (RXGETCHAR, or RXWAITKEY with a time longer than the wait); the key comes
// after waitsec. Returns the CPU seconds the whole process used.
static double waitcpu(bool port, double waitsec, const std::string &read)
{
    std::string body = std::string(port ? "call RXMODE 'REMOTE', 5\n" : "") + "say 'READY'\nk = " + read + "\n";
    rexxproc p = startkeys(port, body);
    std::string out;
    if (!readuntil(p.out, out, "READY")) {
        fprintf(stderr, "keysbench: the script did not start: %s\n", out.c_str());
        exit(1);
    }
    pausems((int)(waitsec * 1000));
    sendbytes(port ? p.port : p.keys, "q");
    return waitcpu(p);
}

struct latency {
    double mean = 0, median = 0, max = 0;
};

// Sends each key (waiting for the script's answer in between) and measures
// from the write of its last byte to the answer's arrival.
static latency keylatency(bool port, const std::string &key, int rounds, const std::string &read)
{
    std::string body = std::string(port ? "call RXMODE 'REMOTE', 5\n" : "") + "say 'READY'\ndo forever\n  k = " + read +
                       "\n  say 'K'\nend\n";
    rexxproc p = startkeys(port, body);
    std::string out;
    // The console is a pty, which ends lines with CR LF; the port's script
    // writes to a pipe.
    const std::string eol = port ? "\n" : "\r\n";
    readuntil(p.out, out, "READY" + eol);
    pausems(200);
    latency l;
    std::vector<double> all;
    for (int i = 0; i < rounds; i++) {
        out.clear();
        double t0 = nowsec();
        // The interpreter's own line read takes its line from standard input.
        bool line = read.compare(0, 6, "linein") == 0;
        sendbytes(port && !line ? p.port : p.keys, key);
        if (!readuntil(p.out, out, "K" + eol)) {
            fprintf(stderr, "keysbench: no answer to a key\n");
            exit(1);
        }
        double dt = nowsec() - t0;
        l.mean += dt / rounds;
        if (dt > l.max)
            l.max = dt;
        all.push_back(dt);
        pausems(20);
    }
    std::sort(all.begin(), all.end());
    l.median = all[all.size() / 2];
    sendsignal(p, SIGKILL);
    waitproc(p, 2000);
    return l;
}

// Sends Ctrl+C (console) or SIGINT (port) to a script waiting for a key and
// measures until the script has ended.
static double interrupttime(bool port)
{
    std::string body =
        std::string(port ? "call RXMODE 'REMOTE', 5\n" : "") + "say 'READY'\nk = RXGETCHAR()\nsay 'NEVER'\n";
    rexxproc p = startkeys(port, body);
    std::string out;
    readuntil(p.out, out, "READY");
    pausems(300);
    double t0 = nowsec();
    if (port)
        sendsignal(p, SIGINT);
    else
        sendbytes(p.keys, "\x03");
    waitproc(p, 5000);
    double dt = nowsec() - t0;
    return dt;
}

// A script that ignores "USER GONE" and reads on for waitsec after its
// caller has hung up. Returns the CPU seconds of its whole run.
static double hungupcpu(double waitsec)
{
    char body[512];
    snprintf(body, sizeof body,
             "call RXMODE 'REMOTE', 5\nsay 'READY'\ncall time 'R'\n"
             "signal on syntax name again\nagain:\nsignal on syntax name again\n"
             "do while time('E') < %.3f\n  k = RXGETCHAR()\nend\n",
             waitsec);
    rexxproc p = startkeys(true, body);
    std::string out;
    readuntil(p.out, out, "READY");
    p.port.close();   // the caller hangs up
    return waitcpu(p);
}

// The caller queued queued bytes and hung up before the script read any:
// the time from the script's first read to "USER GONE".
static double queuedhangup(size_t queued)
{
    ownedfd readend, writeend;
    makepipe(readend, writeend);
    if (fcntl(writeend, F_SETPIPE_SZ, (int)queued) < (int)queued) {
        fprintf(stderr, "keysbench: a pipe of %zu bytes: %s\n", queued, strerror(errno));
        exit(1);
    }
    sendbytes(writeend, std::string(queued, 'x'));
    writeend.close();
    rexxopts o;
    o.fds = {{readend, 6}};
    rexxproc p = startrexx("call RXMODE 'REMOTE', 6\nsignal on syntax\nsay 'READY'\n"
                           "do forever\n  k = RXGETCHAR()\nend\nsyntax: say 'GONE'\n",
                           o);
    readend.close();
    std::string out;
    readuntil(p.out, out, "READY\n");
    double t0 = nowsec();
    if (!readuntil(p.out, out, "GONE", 60000)) {
        fprintf(stderr, "keysbench: no USER GONE within 60 s\n");
        exit(1);
    }
    double dt = nowsec() - t0;
    waitproc(p, 5000);
    return dt;
}

// A flood of n copies of key typed ahead on the console, then '!': the CPU
// seconds of the script's whole run as it reads them all.
static double floodcpu(const std::string &key, int n)
{
    rexxproc p = startkeys(false, "say 'READY'\ndo until k = '!'\n  k = RXGETCHAR()\nend\n");
    std::string out;
    readuntil(p.out, out, "READY");
    pausems(200);
    std::string flood;
    for (int i = 0; i < n; i++)
        flood += key;
    sendbytes(p.keys, flood + "!");
    return waitcpu(p);
}

// System calls by name over a whole run of body under strace; drive feeds
// the script and waits until it has done its work.
typedef std::map<std::string, long> callcounts;

static callcounts stracerun(const std::string &body, const std::function<void(proc &)> &drive)
{
    tempfile script = writescript(body);
    tempfile counts("");
    std::vector<std::string> argv = {STRACE_PATH, "-f",        "-c",           "-U",        "calls,name",
                                     "-o",        counts.path, "/usr/bin/env", "TERM=xterm"};
    std::istringstream words(rexxenvwords());
    for (std::string w; words >> w;)
        argv.push_back(w);
    argv.push_back(REGINA_PATH);
    argv.push_back(script.path);
    spawnopts o;
    o.port = 5;
    proc p = spawn(argv, o);
    drive(p);
    std::string out, port;
    if (readtoexit(p, out, &port) == -1) {
        fprintf(stderr, "keysbench: a script under strace did not end\n");
        exit(1);
    }
    callcounts c;
    std::istringstream lines(readfile(counts.path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        long calls;
        std::string name;
        if (f >> calls >> name && name != "total")
            c[name] = calls;
    }
    if (c.empty()) {
        fprintf(stderr, "keysbench: strace counted nothing (%s)\n", readfile(counts.path).c_str());
        exit(1);
    }
    return c;
}

// The calls per step of a script that does n steps: the difference between
// runs of n and 4n steps, so that start-up and the end count for nothing.
// Prints the total and the calls by name.
static void callsperstep(const char *what, const std::function<std::string(int)> &body,
                         const std::function<void(proc &, int)> &drive, int n)
{
    callcounts shortrun = stracerun(body(n), [&](proc &p) { drive(p, n); });
    callcounts longrun = stracerun(body(4 * n), [&](proc &p) { drive(p, 4 * n); });
    double total = 0;
    std::string byname;
    for (auto &kv : longrun) {
        double per = (double)(kv.second - shortrun[kv.first]) / (3 * n);
        if (per < 0.05)
            continue;
        total += per;
        char part[64];
        snprintf(part, sizeof part, "%s%s %.2f", byname.empty() ? "" : ", ", kv.first.c_str(), per);
        byname += part;
    }
    printf("  %-34s %5.2f  (%s)\n", what, total, byname.c_str());
}

static void syscallfigures()
{
    if (!*STRACE_PATH) {
        printf("System calls: strace is not installed, not counted\n");
        return;
    }
    printf("System calls per step (strace over runs of 50 and 200 steps)\n");
    // A key on the port, each sent once the script has answered the last one,
    // so that each comes to a waiting script. The script's answer is its own
    // say: one write.
    for (const char *key : {"x", "\x1b[A"}) {
        auto body = [](int n) {
            return "call RXMODE 'REMOTE', 5\nsay 'READY'\ndo " + std::to_string(n) +
                   "\n  k = RXGETCHAR()\n  say 'K'\nend\n";
        };
        auto drive = [key](proc &p, int n) {
            std::string out;
            readuntil(p.out, out, "READY\n");
            for (int i = 0; i < n; i++) {
                size_t from = out.size();
                sendbytes(p.port, key);
                if (!readuntil(p.out, out, "K\n", 8000, from)) {
                    fprintf(stderr, "keysbench: no answer to a key under strace\n");
                    exit(1);
                }
            }
        };
        callsperstep(key[1] ? "port key ESC [ A, with the say" : "port key x, with the say", body, drive, 50);
    }
    // Output: RXGOTO sends one piece, RXBOX a piece per line and corner
    // (each write or send is one), to the port (a socket) or, local, to the
    // console (here a pipe).
    static const struct {
        const char *what;
        bool port;
        const char *call;
    } outputs[] = {
        {"RXGOTO (one piece), socket port", true, "call RXGOTO 1, 1"},
        {"RXGOTO (one piece), console pipe", false, "call RXGOTO 1, 1"},
        {"RXBOX 5 x 20, socket port", true, "call RXBOX 2, 10, 5, 20"},
        {"RXBOX 5 x 20, console pipe", false, "call RXBOX 2, 10, 5, 20"},
    };
    for (auto &o : outputs) {
        auto body = [&o](int n) {
            return std::string(o.port ? "call RXMODE 'REMOTE', 5\n" : "") + "do " + std::to_string(n) + "\n  " +
                   o.call + "\nend\n";
        };
        callsperstep(
            o.what, body, [](proc &, int) {}, 50);
    }
}

int main(int argc, char **argv)
{
    double waitsec = argc > 1 ? atof(argv[1]) : 10.0;
    int rounds = argc > 2 ? atoi(argv[2]) : 20;
    if (waitsec <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: keysbench [wait seconds] [latency rounds]\n");
        return 2;
    }

    printf("CPU of one key wait (a script's whole run; baseline: the key at once)\n");
    for (const char *read : {"RXGETCHAR()", "RXWAITKEY(65535)"}) {
        for (bool port : {false, true}) {
            double base = waitcpu(port, 0.0, read);
            double cpu = waitcpu(port, waitsec, read);
            double waiting = cpu - base;
            printf("  %-16s %-7s baseline %.4f s, waiting %.1f s: %.4f s, so %.3f%% of one core\n", read,
                   port ? "port" : "console", base, waitsec, cpu, 100.0 * (waiting > 0 ? waiting : 0.0) / waitsec);
        }
    }

    printf("Time from a key's last byte to the answer (%d rounds)\n", rounds);
    static const struct {
        const char *what;
        bool port;
        const char *bytes;
        const char *read;
    } keys[] = {
        {"console, plain key", false, "x", "RXGETCHAR()"},
        {"console, cursor key ESC [ A", false, "\x1b[A", "RXGETCHAR()"},
        {"console, lone ESC (the ESC wait, 50 ms)", false, "\x1b", "RXGETCHAR()"},
        {"port, plain key", true, "x", "RXGETCHAR()"},
        {"port, cursor key ESC [ A", true, "\x1b[A", "RXGETCHAR()"},
        {"console, plain key, RXWAITKEY(65535)", false, "x", "RXWAITKEY(65535)"},
        {"port, plain key, RXWAITKEY(65535)", true, "x", "RXWAITKEY(65535)"},
        {"baseline: a line by the interpreter's linein", true, "x\n", "linein()"},
    };
    double portkey = 0, baseline = 0;
    for (auto &k : keys) {
        latency l = keylatency(k.port, k.bytes, rounds, k.read);
        if (k.port && strcmp(k.what, "port, plain key") == 0)
            portkey = l.median;
        if (strcmp(k.read, "linein()") == 0)
            baseline = l.median;
        printf("  %-44s median %7.3f ms, mean %7.3f ms, max %7.3f ms\n", k.what, l.median * 1000, l.mean * 1000,
               l.max * 1000);
    }
    printf("  a port key over the baseline (the library's part of the trip): median %+.3f ms\n",
           (portkey - baseline) * 1000);
    printf("A script that ignores USER GONE and reads on for %.1f s after a hang-up\n", waitsec);
    {
        double base = hungupcpu(0.0);
        double cpu = hungupcpu(waitsec);
        double reading = cpu - base;
        printf("  baseline %.4f s, reading on %.4f s, so %.3f%% of one core\n", base, cpu,
               100.0 * (reading > 0 ? reading : 0.0) / waitsec);
    }
    printf("From the first read after a hang-up with 1 MB queued to USER GONE\n");
    printf("  %.1f ms\n", queuedhangup(1 << 20) * 1000);
    printf("1000 keys typed ahead on the console (baseline: 1000 x)\n");
    {
        double base = floodcpu("x", 1000);
        double esc = floodcpu("\x1b", 1000);
        printf("  1000 x: %.4f s CPU, 1000 ESC: %.4f s CPU, the ESCs cost %.4f s more\n", base, esc, esc - base);
    }
    syscallfigures();
    printf("Ctrl+C during a key wait until the script has ended\n");
    for (bool port : {false, true}) {
        double worst = 0, sum = 0;
        for (int i = 0; i < 5; i++) {
            double t = interrupttime(port);
            sum += t;
            if (t > worst)
                worst = t;
        }
        printf("  %-7s mean %6.1f ms, max %6.1f ms\n", port ? "port" : "console", sum / 5 * 1000, worst * 1000);
    }
    return 0;
}
