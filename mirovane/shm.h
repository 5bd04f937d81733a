// The named shared object that carries the filebase image: what the server
// and the sessions do with it. The system calls are in sysshm; each job has
// a file of its own:
//   shmpolicy.cpp  the name and base rules, whose objects are trusted, and
//                  the text that tells a sysop whose an untrusted one is
//   shmlife.cpp    the lifetime protocol: create, attach, let go
//   shmcommit.cpp  committing pages, commit ahead with its helper thread
//   shmholders.cpp who holds an object (the kernel's lock table)
//
// Name rule: the system name "\SHAREMEM\DROVAK.DAT" becomes the POSIX name
// "/DROVAK.DAT": drop the leading "\SHAREMEM\", turn each remaining '\' into
// '.', put '/' in front. Env MIROVANE_SHM_NAME overrides the POSIX name and
// MIROVANE_SHM_BASE (hex) the base address (test aids).
//
// Every process maps the object at one base address, so the image's 32-bit
// absolute pointers hold everywhere. The base lies below 2 GiB and below the
// shadow range AddressSanitizer takes from 0x7fff8000.
//
// Trust: the server creates its objects writable by nobody but its user and
// group (the sessions), and never waits on, maps or serves an object of the
// name that another user owns or that any user may write. A client maps only
// an object of its own user, of root, or of the server's user (MIROVANE_USER,
// else the service user "mirovane").
//
// Presence: the server holds a record lock (fcntl) on the object's first byte
// for as long as it serves it, so a client can tell an image whose server has
// gone (and which process serves it). Record locks and the flock of the hold
// do not interact.
//
// Reload: the server builds the new image in a new object without a name,
// at the same base (it puts its own mapping of the old one aside first), and
// only once it is published puts it under the name in one step (a link
// under a name of its own, renamed over the name). Sessions that hold the
// old object keep reading it; the last holder frees it.
//
// Name lifetime: each process that maps the object keeps its descriptor open
// with a shared flock on it. Creating takes an exclusive non-blocking lock
// on an existing object of that name: while any holder remains it fails with
// EBUSY; an object nobody holds (left by a crash, or by the last holder) is
// unlinked and replaced. The last holder to let go unlinks the name, so an
// ended image does not linger in /dev/shm. A creator makes the object
// unnamed (O_TMPFILE in /dev/shm), sizes it, writes the header and only then
// gives it the name, already holding it: even a session that opens the name
// without taking the lock never meets a half-made object. Where unnamed
// objects are not available, the creator holds its lock exclusively until
// the header is written, so that a client that locks never maps a half-made
// header.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *SMEMNAME = "\\SHAREMEM\\DROVAK.DAT";
constexpr uintptr_t SHMBASE_DEFAULT = 0x50000000;
constexpr int32_t SHMPAGE = 4096;
constexpr int32_t SHMHUGEPAGE = 2 << 20;   // where the object's tmpfs gives huge pages
constexpr int32_t SHMCHUNK = 2 << 20;      // what commit ahead takes at once
constexpr int SHMWINDOW = 16;              // chunks a helper may be ahead
static_assert(SHMCHUNK % SHMHUGEPAGE == 0, "a chunk is whole huge pages");

struct shmahead;

struct shmobject {
    int fd;                      // -1 when nothing is held
    char *base;                  // mapped address, or nullptr
    int32_t size;                // bytes requested (server) or found (client)
    shmahead *ahead = nullptr;   // commit-ahead state while the server loads
    int32_t page = SHMPAGE;      // what is committed, mapped and given back at once
    bool askhuge = false;        // the tmpfs gives huge pages to mappings that ask
};

// ---- shmpolicy.cpp ----

// The POSIX name for a system name such as SMEMNAME, into out (n bytes).
// Returns 0, or -1 when it does not fit or the name lacks "\SHAREMEM\".
int shmposixname(const char *sysname, char *out, int n);

const char *shmname();   // the POSIX name in force (rule or env)
uintptr_t shmbase();     // the base in force; 0 if the env value is unusable

// Whether a mapping of len bytes at base keeps to the image's 32-bit pointers.
bool shmbaseusable(uintptr_t base, size_t len);

// len rounded up to whole pages.
size_t shmroundpage(int32_t len);

// The page of the object at fd: SHMHUGEPAGE where the tmpfs that holds it
// gives huge pages (mounted huge=always or huge=within_size, or huge=advise
// for mappings that ask, when *askhuge is set; the system-wide rule "force"
// or "deny" overrides the mount) and the base is aligned to one; else
// SHMPAGE.
int32_t shmpagesize(int fd, bool *askhuge);

// What o maps: its size rounded up to whole pages of its own.
size_t shmmaplen(const shmobject *o);

// When shmcreate or shmattach returned EPERM: whose the object of the name
// is, as a text for the sysop, by the server's rule (server) or the
// client's. 1 with the text, 0 if the name is trusted by now.
int shmdistrust(bool server, char *text, size_t n);

// ---- shmlife.cpp ----

// Server: create a new object of exactly size bytes (at least the header;
// sessions see that size), mapped at the base with the whole pages that
// cover it, nothing committed but the header page. On a tmpfs that gives
// huge pages the object has whole huge pages (its size rounded up to them,
// so that its last one is huge too); they are committed, mapped and given
// back as pages of their own. The header is
// left cleared with loading = 1 before any client can map it; the caller
// takes it from the allocator but must not clear it again (a client may
// already have counted itself in). Returns 0 or an errno value: EBUSY
// while any process still holds an object of that name; EEXIST when the
// address range at the base is taken in this process; EINVAL for a bad
// size or base; EPERM for an object of the name that is not trusted (see
// shmdistrust); others as the system reports them.
int shmcreate(int32_t size, shmobject *o);

// Client: open the existing object, hold it, map it at the base (asking for
// huge pages where its tmpfs gives them on request): the header
// page readable and writable (clients write reloadreq and numprocs), the
// rest read-only, so that a stray write into the image faults in the session
// that made it instead of spoiling the image for all. Waits while the object
// is being created. Returns 0 or an errno value (ENOENT: no server;
// EPERM: an object that is not trusted, see shmdistrust).
int shmattach(shmobject *o);

// Client, once the image is published: map the image's pages at once (one
// call), so that reading them takes no page fault each. The image's pages
// are those before the object's first hole (the loader writes every page it
// takes, and the server gives back the rest): the unused rest is left alone,
// as touching it would take memory for it.
void shmpopulate(const shmobject *o);

// Let go of the object, server or client: end commit ahead, unmap, and
// release the hold; the last holder removes the name (if it still names
// this object).
void shmletgo(shmobject *o);

// Server, at a reload: a new object as shmcreate makes it, but without a
// name, so that no session sees it until shmputundername. ENOTSUP where the
// system cannot make an unnamed object.
int shmcreatenew(int32_t size, shmobject *o);

// Put the new object under the name in one step: a session that opens the
// name meets the object it named before or this one, never no object.
int shmputundername(shmobject *o);

// Unmap the object but keep holding it (and serving it: its presence lock
// stays), so that a new object can be mapped at the base; and map it again
// (the header page readable and writable, the rest read-only).
void shmputaside(shmobject *o);
int shmtakeback(shmobject *o);

// Whether no other process holds o (tried as an upgrade of this process's
// own hold, which the attempt may cost it: let go of o when true).
bool shmlastholder(shmobject *o);

// Whether the name no longer refers to the object held (a new image has
// been put under it, or the name is gone).
bool shmreplaced(const shmobject *o);

// The server stamps an object with the time it published it; the stamp in
// ns since the epoch, -1 when unknown.
int shmstamp(shmobject *o);
long long shmstamped(const shmobject *o);

// Why the server kept the image at the last reload, as a number below
// SHMREASONS that the server sets on the object it serves (0: clear) and
// any holder reads (0: none set).
constexpr int SHMREASONS = 16;
void shmsetreason(shmobject *o, int reason);
int shmreason(const shmobject *o);

// ---- shmcommit.cpp ----

// Commit the one page (o->page bytes) at page (aligned to it, inside o):
// reserve its backing store, so that a full /dev/shm fails here and not as
// SIGBUS later, and make it readable and writable (where huge pages come on
// request only, populated first: they come to a mapping's fault, not to the
// reservation). The last page may reach beyond the object's
// end; its size stays. Returns 0 or an errno value. Committing a page twice
// is harmless. With commit ahead (below) the pages come by chunks.
int shmcommit(shmobject *o, char *page);

// Commit ahead (server, while loading). From here on shmcommit commits the
// chunk of SHMCHUNK bytes around the page at once: one fallocate, one
// mprotect, one MADV_POPULATE_WRITE, so that the pages are in place before
// the loader writes them. Where more than one CPU is free, a helper thread
// commits the chunks in order ahead of the page last asked for, at most
// SHMWINDOW chunks ahead; a chunk the caller reaches before the helper is
// committed by the caller itself rather than waited for. A chunk that
// fails ends commit ahead: what lies from the failing page on is given back
// and committed page by page as without it, so the error comes for the same
// page. Returns 0 or an errno value (the helper is then simply missing).
// The helper belongs to the process that started it: a process forked
// meanwhile must not use o's commit ahead.
int shmcommitahead(shmobject *o);

// End commit ahead and give back every page from page (page-aligned, inside
// o or at its end) on: made inaccessible again, its memory released. Pages
// before it stay committed. Safe without commit ahead.
void shmgiveback(shmobject *o, char *page);

// End commit ahead (joining the helper); the pages stay as they are.
void shmendahead(shmobject *o);

// ---- shmholders.cpp (the presence lock in shmlife.cpp) ----

// The process that serves the object (holds its presence lock), or 0 when
// none does. Not this process: a process never sees its own lock.
long shmserverpid(const shmobject *o);

// The processes other than this one that hold the object (flock): their
// number, up to max of their pids in pids; -1 when the kernel's lock table
// cannot be read.
int shmholders(const shmobject *o, long *pids, int max);

// The processes other than this one and the server that hold an older
// image of current's server (one it has put under the name before current
// and keeps until they leave): their number, up to max pids stored; -1
// when the lock table cannot be read.
int shmoldholders(const shmobject *current, long *pids, int max);

// The same for the object under the name, and its server's pid in *server
// (0: none); -1 when there is no such object or the table cannot be read.
int shmnameholders(long *pids, int max, long *server);
