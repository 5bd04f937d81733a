// mirovane: serves the Drovak filebase as a shared image to tagger sessions.
#include "server.h"

int main(int argc, char **argv) { return servermain(argc, argv); }
