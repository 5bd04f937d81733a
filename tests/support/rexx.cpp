/*
 * Builds and runs REXX test scripts against the library built here. The registration prologue,
 * made from the names in kavroexports, is put before the body and written to a temporary .rexx
 * file. The interpreter named by REGINA_PATH is then spawned on that file, with an environment
 * that lets it load the library. runrexx chains these steps: it starts the script, sends the keys
 * and the port input, then collects everything until the process exits.
 */
#include "rexx.h"

#include "kavroexports.h"

#ifndef REGINA_PATH
#error "REGINA_PATH must name the interpreter"
#endif
#ifndef KAVRO_LIBDIR
#error "KAVRO_LIBDIR must name the folder of the built library"
#endif

std::string kavroprologue()
{
    std::string s;
    // Each export is registered under the same name as REXX function and entry point, so "foo"
    // gives "call RxFuncAdd 'foo', 'KAVRO', 'foo'".
    for (const char *n : kavroexports)
        s += std::string("call RxFuncAdd '") + n + "', 'KAVRO', '" + n + "'\n";
    return s;
}

tempfile writescript(const std::string &body, bool prologue)
{
    return tempfile((prologue ? kavroprologue() : std::string()) + body + "\n", ".rexx");
}

// Where the library is, and the sanitizer runtimes for the uninstrumented
// interpreter.
static std::vector<std::pair<std::string, std::string>> libraryenv()
{
    // LD_LIBRARY_PATH comes first, then the sanitizer entries in the order sanitizerenv returns
    // them.
    std::vector<std::pair<std::string, std::string>> env = {{"LD_LIBRARY_PATH", KAVRO_LIBDIR}};
    for (auto &kv : sanitizerenv())
        env.push_back(kv);
    return env;
}

std::string rexxenvwords()
{
    std::string words;
    // Words are joined by single blanks with none leading, and values are not quoted: a value
    // containing a blank becomes two words on a shell line.
    for (auto &kv : libraryenv())
        words += (words.empty() ? "" : " ") + kv.first + "=" + kv.second;
    return words;
}

proc startrexxfile(const std::string &path, const rexxopts &opts)
{
    // A copy of the caller's spawn options; only env is rebuilt below.
    spawnopts o = opts;
    // Key sequences as an xterm sends them, whatever terminal runs the tests.
    o.env = libraryenv();
    o.env.push_back({"TERM", "xterm"});
    // The caller's entries go last, and spawn sets env in order, so a caller's own TERM or
    // LD_LIBRARY_PATH overrides these.
    o.env.insert(o.env.end(), opts.env.begin(), opts.env.end());
    std::vector<std::string> argv = {REGINA_PATH, path};
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    return spawn(argv, o);
}

rexxproc startrexx(const std::string &body, const rexxopts &opts)
{
    rexxproc p;
    // The script is stored in the returned object before spawning, so the file exists while the
    // process runs; the slice assignment fills only the proc part and keeps script.
    p.script = writescript(body);
    static_cast<proc &>(p) = startrexxfile(p.script.path, opts);
    return p;
}

rexxresult runrexx(const std::string &body, const rexxopts &opts, const std::string &keys, const std::string &portinput)
{
    rexxproc p = startrexx(body, opts);
    // Keys and port input are both written before any reading starts; readtoexit then kills the
    // script after its default 15000 ms.
    if (!keys.empty())
        sendbytes(p.keys, keys);
    if (!portinput.empty())
        sendbytes(p.port, portinput);
    rexxresult r;
    r.status = readtoexit(p, r.out, &r.port);
    return r;
}
