// Who is on which node: a table that every session process and the
// listener share (one mapping made before the first fork, so every process
// sees it at the same address). A session writes only its own row; the
// listener clears a row whose session has ended. The callers in each door
// are counted apart so that a door's limit holds when two callers choose
// its last place at once.
#pragma once

#include "options.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t NODE_USERMAX = 32;   // safename's limit
constexpr size_t NODE_ADDRMAX = 48;   // "[IPv6]:port"

static_assert(std::atomic<uint32_t>::is_always_lock_free, "counters shared between processes");
static_assert(std::atomic<int64_t>::is_always_lock_free, "clocks shared between processes");

struct noderow {
    std::atomic<uint32_t> seq;   // odd while the row is being written
    int32_t pid;                 // the session process; 0: the node is free
    int32_t door;                // index into the doors; -1: none (menu, or not yet)
    uint8_t transport;
    int64_t since;                    // wall clock, seconds, at connect
    std::atomic<int64_t> lastinput;   // wall clock, seconds, of the caller's last byte
    std::atomic<uint32_t> spoke;      // 0 while the caller has sent nothing (its node may be taken back)
    char user[NODE_USERMAX + 1];
    char addr[NODE_ADDRMAX + 1];
};

struct nodetable {
    unsigned nodes, doors;
    noderow *rows;                   // rows[1..nodes]; rows[0] unused
    std::atomic<uint32_t> *indoor;   // indoor[0..doors): callers in each door
};

// Bytes of shared memory for a table of nodes and doors.
size_t nodetablesize(unsigned nodes, unsigned doors);

// Lays a table out in mem (nodetablesize bytes, zero-filled).
nodetable nodetableat(void *mem, unsigned nodes, unsigned doors);

// A session on node n begins (its process, how it came, from where, when).
void nodebegin(nodetable &t, unsigned n, int pid, transport how, const std::string &addr, int64_t now);
void nodeuser(nodetable &t, unsigned n, const std::string &user);
void nodeinput(nodetable &t, unsigned n, int64_t now);
// The caller on node n has sent something (or logged in): its node is its own.
void nodespoke(nodetable &t, unsigned n);
// Whether node n is held by a caller who has sent nothing yet.
bool nodesilent(const nodetable &t, unsigned n);

// Takes a place in door d for node n; false when the door is at its limit
// (0: none). The node must be in no door.
bool nodeenter(nodetable &t, unsigned n, unsigned d, unsigned limit);
// Node n leaves its door, if it is in one.
void nodeleave(nodetable &t, unsigned n);
// The node is free again (its session ended, however it ended).
void nodeclear(nodetable &t, unsigned n);

// A consistent copy of a row.
struct nodeinfo {
    unsigned node;
    int pid;
    int door;
    transport how;
    int64_t since, lastinput;
    std::string user, addr;
};
bool noderead(const nodetable &t, unsigned n, nodeinfo &out);   // false: the node is free
