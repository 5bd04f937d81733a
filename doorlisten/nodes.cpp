/*
 * Lays the shared node table out in a block the caller provides: one counter per door first, then
 * the rows, padded to the row's alignment. Each row is guarded by a seqlock: a writer makes seq
 * odd, stores its fields and makes it even again, and noderead copies the row and keeps it only if
 * seq was the same even value before and after. A place in a door is taken by compare-and-swap on
 * that door's counter before the row records the door, and nodeleave or nodeclear gives it back.
 * nodeclear also makes seq even after a writer died partway through a write.
 */
#include "nodes.h"

#include <cassert>
#include <cstring>
#include <new>

namespace {

// The rows begin after the door counters, rounded up to noderow's alignment so that their atomics
// and int64_t fields are aligned; with 3 doors of 4-byte counters and an alignment of 8, 12 bytes
// round up to 16.
size_t rowsoffset(unsigned doors)
{
    size_t counters = doors * sizeof(std::atomic<uint32_t>);
    return (counters + alignof(noderow) - 1) / alignof(noderow) * alignof(noderow);
}

// Copies at most max bytes and always writes a terminator, so to needs max + 1 bytes, as user and
// addr have; a longer string is cut at max bytes.
void copyfield(char *to, size_t max, const std::string &from)
{
    size_t n = from.size() < max ? from.size() : max;
    memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Looks for the terminator within the max + 1 bytes of the field; if there is none, the text is
// taken as max bytes.
std::string fieldtext(const char *field, size_t max)
{
    const void *end = memchr(field, '\0', max + 1);
    return std::string(field, end != nullptr ? static_cast<const char *>(end) - field : max);
}

// The seqlock's write side: readers retry while seq is odd or changed.
void writebegin(noderow &r) { r.seq.fetch_add(1, std::memory_order_acq_rel); }
void writeend(noderow &r) { r.seq.fetch_add(1, std::memory_order_release); }

}   // namespace

// One row more than nodes, because rows are numbered from 1 and rows[0] is left unused.
size_t nodetablesize(unsigned nodes, unsigned doors) { return rowsoffset(doors) + (nodes + 1) * sizeof(noderow); }

// Placement new starts the lifetime of the counters and rows in mem, which must hold
// nodetablesize(nodes, doors) bytes; every counter starts at 0 and every row starts free with no
// door.
nodetable nodetableat(void *mem, unsigned nodes, unsigned doors)
{
    nodetable t;
    t.nodes = nodes;
    t.doors = doors;
    auto *base = static_cast<unsigned char *>(mem);
    t.indoor = reinterpret_cast<std::atomic<uint32_t> *>(base);
    for (unsigned d = 0; d < doors; d++)
        new (&t.indoor[d]) std::atomic<uint32_t>(0);
    t.rows = reinterpret_cast<noderow *>(base + rowsoffset(doors));
    // Uses <= so that rows 0 through nodes are all set up, matching the nodes + 1 rows that
    // nodetablesize counts.
    for (unsigned n = 0; n <= nodes; n++) {
        noderow *r = new (&t.rows[n]) noderow;
        r->seq.store(0);
        r->lastinput.store(0);
        r->spoke.store(0);
        r->pid = 0;
        r->door = -1;
    }
    return t;
}

void nodebegin(nodetable &t, unsigned n, int pid, transport how, const std::string &addr, int64_t now)
{
    assert(n >= 1 && n <= t.nodes);
    noderow &r = t.rows[n];
    writebegin(r);
    r.pid = pid;
    r.door = -1;
    r.transport = how;
    r.since = now;
    r.lastinput.store(now, std::memory_order_relaxed);
    r.spoke.store(0, std::memory_order_relaxed);
    copyfield(r.user, NODE_USERMAX, "");
    copyfield(r.addr, NODE_ADDRMAX, addr);
    writeend(r);
}

void nodeuser(nodetable &t, unsigned n, const std::string &user)
{
    assert(n >= 1 && n <= t.nodes);
    noderow &r = t.rows[n];
    writebegin(r);
    copyfield(r.user, NODE_USERMAX, user);
    writeend(r);
}

void nodespoke(nodetable &t, unsigned n)
{
    assert(n >= 1 && n <= t.nodes);
    t.rows[n].spoke.store(1, std::memory_order_release);
}

bool nodesilent(const nodetable &t, unsigned n)
{
    assert(n >= 1 && n <= t.nodes);
    return t.rows[n].spoke.load(std::memory_order_acquire) == 0;
}

void nodeinput(nodetable &t, unsigned n, int64_t now)
{
    assert(n >= 1 && n <= t.nodes);
    t.rows[n].lastinput.store(now, std::memory_order_relaxed);
}

bool nodeenter(nodetable &t, unsigned n, unsigned d, unsigned limit)
{
    // On a failed exchange, compare_exchange_weak reloads have, so the limit is checked again
    // against the current count. If two callers race for a door's last place, one raises the count
    // and the other sees have == limit and gets false. The count is raised before the row shows
    // the door.
    assert(n >= 1 && n <= t.nodes && d < t.doors && t.rows[n].door < 0);
    uint32_t have = t.indoor[d].load();
    do {
        if (limit > 0 && have >= limit)
            return false;
    } while (!t.indoor[d].compare_exchange_weak(have, have + 1));
    noderow &r = t.rows[n];
    writebegin(r);
    r.door = static_cast<int32_t>(d);
    writeend(r);
    return true;
}

void nodeleave(nodetable &t, unsigned n)
{
    assert(n >= 1 && n <= t.nodes);
    noderow &r = t.rows[n];
    // A door below 0 means no place is held, so there is nothing to give back and the count is
    // left alone.
    if (r.door < 0)
        return;
    assert(static_cast<unsigned>(r.door) < t.doors && t.indoor[r.door].load() > 0);
    t.indoor[r.door].fetch_sub(1);
    writebegin(r);
    r.door = -1;
    writeend(r);
}

void nodeclear(nodetable &t, unsigned n)
{
    assert(n >= 1 && n <= t.nodes);
    noderow &r = t.rows[n];
    // The session has ended, perhaps killed inside a write: its count goes
    // back and seq is made even whatever it was.
    if (r.door >= 0 && static_cast<unsigned>(r.door) < t.doors)
        t.indoor[r.door].fetch_sub(1);
    r.door = -1;
    r.pid = 0;
    // (seq | 1) + 1 is always even and larger than seq: odd 5 becomes 6 and even 6 becomes 8. A
    // reader that is partway through a copy therefore fails its second check.
    r.seq.store((r.seq.load() | 1) + 1, std::memory_order_release);
}

bool noderead(const nodetable &t, unsigned n, nodeinfo &out)
{
    assert(n >= 1 && n <= t.nodes);
    const noderow &r = t.rows[n];
    // A write is a few stores; a row that stays odd belongs to a session
    // killed inside one, which the listener will clear.
    for (unsigned tries = 0; tries < 1000000; tries++) {
        uint32_t before = r.seq.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        out.node = n;
        out.pid = r.pid;
        out.door = r.door;
        out.how = static_cast<transport>(r.transport);
        out.since = r.since;
        out.lastinput = r.lastinput.load(std::memory_order_relaxed);
        out.user = fieldtext(r.user, NODE_USERMAX);
        out.addr = fieldtext(r.addr, NODE_ADDRMAX);
        // The fence keeps the plain loads of the copy ahead of the second load of seq, so a write
        // that overlaps the copy shows up as a changed seq.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A consistent copy of a free row, with pid 0, is reported as false just like a failed
        // read.
        if (r.seq.load(std::memory_order_relaxed) == before)
            return out.pid != 0;
    }
    return false;
}
