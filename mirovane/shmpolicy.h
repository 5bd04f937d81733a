// Within the shared object's files: the trust rule over what the kernel
// says of an object.
#pragma once

#include "sysshm.h"

// Whether an object with these attributes may be served (server: only its
// own) or read (client: its own, root's or the server user's): never one
// that others than its owner and group may write.
bool shmtrusted(const sysshmstat &st, bool server);
